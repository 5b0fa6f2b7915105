/*
 * Turns the headers of an ELF file into a checked list of segments to load, and packs argv into
 * the bytes of a stack page. It works on memory alone and makes no system calls. The caller asks
 * program_head_size how much of the file to read, then hands those bytes to read_program_image,
 * which does the checking. lay_out_arguments depends on neither.
 */
#include "lib/runtime/program_image.h"

#include <cstring>

#include "abi/errors.h"
#include "kernel/core/elf.h"

namespace {

constexpr uint8_t ELF_MAGIC[4] = {0x7f, 'E', 'L', 'F'};
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t EV_CURRENT = 1;
constexpr uint32_t PAGE_MASK = PAGE_SIZE - 1;

bool header_fits(const Elf32Header &h, uint32_t head_size) {
    if (memcmp(h.ident, ELF_MAGIC, sizeof ELF_MAGIC) != 0) return false;
    if (h.ident[4] != ELFCLASS32 || h.ident[5] != ELFDATA2LSB || h.ident[6] != EV_CURRENT)
        return false;
    if (h.type != ET_EXEC || h.machine != EM_MIPS) return false;
    if (h.phentsize != sizeof(Elf32ProgramHeader) || h.phnum == 0) return false;
    // Summed in 64 bits, so a huge phoff cannot wrap round to a small end and pass.
    uint64_t end = uint64_t{h.phoff} + uint64_t{h.phnum} * sizeof(Elf32ProgramHeader);
    return end <= head_size;
}

// Once this holds, vaddr + mem_size and offset + file_size fit in 32 bits, so later code can add
// them plainly. An empty segment is refused because last_page subtracts one from its end.
bool segment_fits(const Elf32ProgramHeader &ph, uint32_t file_size, uint32_t va_limit) {
    if (ph.filesz > ph.memsz) return false;
    if (uint64_t{ph.offset} + ph.filesz > file_size) return false;
    if (ph.vaddr < USER_VA_LOW || uint64_t{ph.vaddr} + ph.memsz > va_limit) return false;
    return ph.memsz > 0;
}

// The pages [first, last] of a segment.
uint32_t first_page(const ProgramSegment &s) {
    return s.vaddr & ~PAGE_MASK;
}
uint32_t last_page(const ProgramSegment &s) {
    return (s.vaddr + s.mem_size - 1) & ~PAGE_MASK;
}

} // namespace

static_assert(ELF_HEADER_SIZE == sizeof(Elf32Header));

uint32_t program_head_size(const uint8_t *header, uint32_t header_size, uint32_t file_size) {
    uint32_t limit = file_size < PAGE_SIZE ? file_size : PAGE_SIZE;
    if (header_size < sizeof(Elf32Header)) return header_size;
    Elf32Header h;
    memcpy(&h, header, sizeof h);
    uint64_t end = uint64_t{h.phoff} + uint64_t{h.phnum} * h.phentsize;
    if (end < header_size) return header_size;
    return end < limit ? static_cast<uint32_t>(end) : limit;
}

// On an error the image may be left partly filled.
int32_t read_program_image(const uint8_t *head, uint32_t head_size, uint32_t file_size,
                           uint32_t va_limit, ProgramImage *image) {
    Elf32Header h;
    if (head_size < sizeof h || head_size > file_size) return ERR_NOT_EXEC;
    memcpy(&h, head, sizeof h);
    if (!header_fits(h, head_size)) return ERR_NOT_EXEC;
    image->entry = h.entry;
    image->count = 0;
    bool entry_loaded = false;
    for (uint32_t i = 0; i < h.phnum; i++) {
        Elf32ProgramHeader ph;
        // Copied out because phoff may leave the header unaligned in head.
        memcpy(&ph, head + h.phoff + i * sizeof ph, sizeof ph);
        if (ph.type != PT_LOAD) continue;
        if (!segment_fits(ph, file_size, va_limit) || image->count == PROGRAM_SEGMENTS_MAX)
            return ERR_NOT_EXEC;
        ProgramSegment s{ph.offset, ph.vaddr, ph.filesz, ph.memsz, (ph.flags & PF_W) != 0};
        for (uint32_t j = 0; j < image->count; j++) {
            const ProgramSegment &t = image->segments[j];
            // Compares whole pages, not bytes: with 4 KiB pages, a segment ending at 0x401001
            // conflicts with one starting at 0x401800.
            if (first_page(s) <= last_page(t) && first_page(t) <= last_page(s)) return ERR_NOT_EXEC;
        }
        // An entry below vaddr wraps to a value larger than mem_size, so one comparison checks
        // both ends.
        entry_loaded |= h.entry - s.vaddr < s.mem_size;
        image->segments[image->count++] = s;
    }
    return entry_loaded ? 0 : ERR_NOT_EXEC;
}

int32_t lay_out_arguments(const char *const argv[], uint8_t (&page)[PAGE_SIZE], uint32_t page_va,
                          ArgumentLayout *layout) {
    uint32_t argc = 0;
    uint32_t bytes = 0;
    for (; argv[argc] != nullptr; argc++) {
        bytes += static_cast<uint32_t>(strlen(argv[argc])) + 1 + sizeof(uint32_t);
        if (bytes > PROGRAM_ARGUMENTS_MAX) return ERR_INVALID;
    }
    // Strings from the top of the page down, then the pointers below them.
    uint32_t top = PAGE_SIZE;
    uint32_t pointers[PROGRAM_ARGUMENTS_MAX / sizeof(uint32_t) + 1];
    for (uint32_t i = 0; i < argc; i++) {
        uint32_t n = static_cast<uint32_t>(strlen(argv[i])) + 1;
        top -= n;
        memcpy(page + top, argv[i], n);
        pointers[i] = page_va + top;
    }
    pointers[argc] = 0;
    // Rounding down can only widen the gap below the strings. With 4096-byte pages, "ls" and "-l"
    // take 6 bytes (top 4090), three pointers bring it to 4078, and alignment to 4072.
    top = (top - (argc + 1) * sizeof(uint32_t)) & ~7u;
    memcpy(page + top, pointers, (argc + 1) * sizeof(uint32_t));
    *layout = {page_va + top, argc, page_va + top};
    return 0;
}
