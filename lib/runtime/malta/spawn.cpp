// spawn on the board: a program file from the file server loaded into a new
// environment page by page (read-only pages shared from the server's cache,
// the others copied), a stack with its arguments, the caller's descriptors
// shared, and the child started at the program's entry.
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/depotreq.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/malta/reap.h"
#include "lib/runtime/process.h"
#include "lib/runtime/program_image.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

namespace {

uint8_t *const scratch = reinterpret_cast<uint8_t *>(RUNTIME_SCRATCH_VA);
alignas(8) uint8_t head[PAGE_SIZE];

// Fills a fresh page with the bytes of `s` that fall on page va, and maps it
// into the child; a page with none is the child's own fresh page at once.
int32_t load_page(int32_t fd, uint32_t child, const ProgramSegment &s, uint32_t va) {
    Pte perm = PTE_VALID | (s.writable ? PTE_DIRTY : 0);
    uint32_t from = va > s.vaddr ? va : s.vaddr;
    uint32_t file_end = s.vaddr + s.file_size;
    if (from >= file_end) return syscall_mem_alloc(child, va, perm);
    if (int32_t r = syscall_mem_alloc(0, RUNTIME_SCRATCH_VA, PTE_VALID | PTE_DIRTY); r < 0)
        return r;
    uint32_t to = va + PAGE_SIZE < file_end ? va + PAGE_SIZE : file_end;
    fd_record(fd)->offset = s.offset + (from - s.vaddr);
    int32_t n = rt::readn(fd, scratch + (from - va), to - from);
    int32_t r = n < 0 ? n : (n == static_cast<int32_t>(to - from) ? 0 : ERR_NOT_EXEC);
    if (r == 0) r = syscall_mem_map(0, RUNTIME_SCRATCH_VA, child, va, perm);
    syscall_mem_unmap(0, RUNTIME_SCRATCH_VA);
    return r;
}

// Whether page va of `s` may be the file's own block, shared read-only: the
// segment is not writable, lies in the file at the same offset within a page
// as in memory, and every byte of it on this page comes from the file.
bool maps_from_file(const ProgramSegment &s, uint32_t va) {
    uint32_t page_end = va + PAGE_SIZE;
    uint32_t mem_end = s.vaddr + s.mem_size;
    uint32_t used_end = page_end < mem_end ? page_end : mem_end;
    return !s.writable && (s.offset - s.vaddr) % PAGE_SIZE == 0 &&
           used_end <= s.vaddr + s.file_size;
}

// Maps the file's block that holds page va of `s` into the child read-only
// (the server's cache page itself: no copy, and every environment running
// the program shares it). Bytes of the block outside the segment are the
// file's own, read-only.
int32_t map_from_file(int32_t fd, uint32_t child, const ProgramSegment &s, uint32_t va) {
    uint32_t block_offset = s.offset - (s.vaddr - va); // a multiple of the page size
    uint8_t *block;
    if (int32_t r = fd_file_block(fd, block_offset, &block); r < 0) return r;
    return syscall_mem_map(0, reinterpret_cast<uint32_t>(block), child, va, PTE_VALID);
}

int32_t load_segments(int32_t fd, uint32_t child, const ProgramImage &image) {
    for (uint32_t i = 0; i < image.count; i++) {
        const ProgramSegment &s = image.segments[i];
        for (uint32_t va = page_round_down(s.vaddr); va < s.vaddr + s.mem_size; va += PAGE_SIZE) {
            int32_t r = maps_from_file(s, va) ? map_from_file(fd, child, s, va)
                                              : load_page(fd, child, s, va);
            if (r < 0) return r;
        }
    }
    return 0;
}

// The stack pages, the top one holding the arguments.
int32_t make_stack(uint32_t child, const char *const argv[], ArgumentLayout *layout) {
    constexpr uint32_t top_page = USER_STACK_TOP - PAGE_SIZE;
    for (uint32_t i = 1; i < PROGRAM_STACK_PAGES; i++) {
        uint32_t va = top_page - i * PAGE_SIZE;
        if (int32_t r = syscall_mem_alloc(child, va, PTE_VALID | PTE_DIRTY); r < 0) return r;
    }
    if (int32_t r = syscall_mem_alloc(0, RUNTIME_SCRATCH_VA, PTE_VALID | PTE_DIRTY); r < 0)
        return r;
    int32_t r = lay_out_arguments(argv, *reinterpret_cast<uint8_t(*)[PAGE_SIZE]>(scratch), top_page,
                                  layout);
    if (r == 0) r = syscall_mem_map(0, RUNTIME_SCRATCH_VA, child, top_page, PTE_VALID | PTE_DIRTY);
    syscall_mem_unmap(0, RUNTIME_SCRATCH_VA);
    return r;
}

int32_t start(uint32_t child, const ProgramImage &image, const ArgumentLayout &layout) {
    // Every other word zero: the kernel sets the status word itself.
    TrapFrame frame{};
    frame.regs[REG_SP] = layout.sp;
    frame.regs[REG_A0] = layout.argc;
    frame.regs[REG_A1] = layout.argv_va;
    frame.cp0_epc = image.entry;
    if (int32_t r = syscall_set_trapframe(child, reinterpret_cast<uint32_t>(&frame)); r < 0) {
        return r;
    }
    return syscall_set_env_status(child, ENV_STATUS_RUNNABLE);
}

// The child goes by its program's name (ps): the last part of the path,
// cut to what a name holds.
void name_child(uint32_t child, const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/') base = p + 1;
    char name[ENV_NAME_MAX];
    strncpy(name, base, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    syscall_set_env_name(child, reinterpret_cast<uint32_t>(name));
}

int32_t spawn_from(int32_t fd, const char *path, const char *const argv[]) {
    rt::FileStat st{};
    rt::fstat(fd, &st);
    if (st.kind != rt::FILE_KIND_REGULAR) return ERR_NOT_EXEC;
    // The ELF header, then only as far as its program headers reach.
    int32_t n = rt::readn(fd, head, st.size < ELF_HEADER_SIZE ? st.size : ELF_HEADER_SIZE);
    if (n < 0) return n;
    uint32_t want = program_head_size(head, static_cast<uint32_t>(n), st.size);
    if (want > static_cast<uint32_t>(n)) {
        int32_t more = rt::readn(fd, head + n, want - static_cast<uint32_t>(n));
        if (more < 0) return more;
        n += more;
    }
    ProgramImage image;
    if (int32_t r =
            read_program_image(head, static_cast<uint32_t>(n), st.size, PROGRAM_VA_LIMIT, &image);
        r < 0) {
        return r;
    }
    // The child never runs this code: it starts at the entry set below.
    int32_t child = msyscall(SYS_EXOFORK);
    if (child < 0) return child;
    auto id = static_cast<uint32_t>(child);
    name_child(id, path);
    ArgumentLayout layout;
    int32_t r = load_segments(fd, id, image);
    if (r == 0) r = make_stack(id, argv, &layout);
    if (r == 0) r = fd_share_all(id, fd);
    if (r == 0) r = start(id, image, layout);
    if (r < 0) {
        reap(id);
        return r;
    }
    return child;
}

} // namespace

int32_t rt::spawn(const char *path, const char *const argv[]) {
    // Opened to run: the server lets nobody write the file while the blocks
    // handed out for it are mapped, and refuses while a writer has it open.
    int32_t fd = open(path, static_cast<int32_t>(::OPEN_READ | ::OPEN_EXEC));
    if (fd < 0) return fd;
    int32_t r = spawn_from(fd, path, argv);
    close(fd);
    return r;
}
