// What spawn reads from an ELF file, and the argument page it builds.
#include "abi/errors.h"
#include "kernel/core/elf.h"
#include "lib/runtime/program_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// These tests damage a well-formed ELF image one field at a time and check that read_program_image
// accepts the intact one and gives ERR_NOT_EXEC for the others. ElfFile::bytes() supplies just the
// first page of the file, while the length of the whole file travels beside it as a number.
// Further tests check program_head_size, which says how much of a file has to be read before
// read_program_image can work. The last ones have lay_out_arguments fill a page and then follow
// its addresses as the started program would.
constexpr uint32_t LIMIT = 0x6fc00000;

// A well-formed two-segment executable: code at 0x400000, data and bss on the
// next page; then one corruption applied to it.
struct ElfFile {
    Elf32Header header{};
    Elf32ProgramHeader ph[3]{};
    // The length the file claims to have; no buffer of this size exists. The data segment's file
    // part ends at 0x2000 + 0x100 = 0x2100, inside it.
    uint32_t file_size = 0x3000;

    ElfFile() {
        // After the magic come class 1 (32-bit), data encoding 1 (little endian) and version 1;
        // the other nine bytes are zero.
        const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
        memcpy(header.ident, ident, sizeof ident);
        header.type = ET_EXEC;
        header.machine = EM_MIPS;
        header.version = 1;
        header.entry = 0x400010;
        // The program headers follow the ELF header directly, at offset 52, which is where bytes()
        // copies them.
        header.phoff = sizeof header;
        header.phentsize = sizeof(Elf32ProgramHeader);
        header.phnum = 3;
        ph[0] = {PT_LOAD, 0x1000, 0x400000, 0x400000, 0x800, 0x800, 5, 0x1000};
        // The memory part is larger than the file part: 0x100 bytes come from the file and the
        // other 0x2000 are bss. The segment ends at 0x403100. Flags 6 mean read and write, against
        // 5, read and execute, for the code.
        ph[1] = {PT_LOAD, 0x2000, 0x401000, 0x401000, 0x100, 0x2100, 6, 0x1000};
        ph[2] = {0x70000000, 0, 0, 0, 0, 0, 4, 4}; // not loadable: skipped
    }
    std::vector<uint8_t> bytes() const {
        // The page starts zeroed and only its first 52 + 3 * 32 = 148 bytes are filled. The
        // segments' contents are left out, since offsets and sizes are all that is checked.
        std::vector<uint8_t> out(PAGE_SIZE);
        memcpy(out.data(), &header, sizeof header);
        memcpy(out.data() + sizeof header, ph, sizeof ph);
        return out;
    }
};

int32_t read_image(const ElfFile &f, ProgramImage *image) {
    std::vector<uint8_t> head = f.bytes();
    return read_program_image(head.data(), static_cast<uint32_t>(head.size()), f.file_size, LIMIT,
                              image);
}

TEST(ProgramImage, ReadsTheLoadableSegments) {
    ElfFile f;
    ProgramImage image{};
    ASSERT_EQ(read_image(f, &image), 0);
    EXPECT_EQ(image.entry, 0x400010u);
    // Two, although phnum is 3: the entry that is not loadable takes no place in segments.
    ASSERT_EQ(image.count, 2u);
    EXPECT_EQ(image.segments[0].vaddr, 0x400000u);
    EXPECT_FALSE(image.segments[0].writable);
    EXPECT_EQ(image.segments[1].offset, 0x2000u);
    EXPECT_EQ(image.segments[1].file_size, 0x100u);
    EXPECT_EQ(image.segments[1].mem_size, 0x2100u);
    EXPECT_TRUE(image.segments[1].writable);
}

struct Corruption {
    const char *what;
    std::function<void(ElfFile &)> apply;
};

TEST(ProgramImage, RefusesWhatCannotBeLoaded) {
    // Sums that leave their range: program headers at PAGE_SIZE - 40 need 96 bytes where 40 are
    // left; a file part at 0x2f80 ends at 0x3080, past 0x3000; data at LIMIT - 0x1000 ends 0x1100
    // past LIMIT. The wrapping cases look small if added in 32 bits: 0xffffff80 + 0x100 gives
    // 0x80, and 0x401000 + 0xfff00000 gives 0x301000. At 0x400800 the data begins where the code
    // ends, so no byte is shared, only the page.
    const Corruption cases[] = {
        {"bad magic", [](ElfFile &f) { f.header.ident[1] = 'X'; }},
        {"64-bit class", [](ElfFile &f) { f.header.ident[4] = 2; }},
        {"big endian", [](ElfFile &f) { f.header.ident[5] = 2; }},
        {"not an executable", [](ElfFile &f) { f.header.type = 3; }},
        {"another machine", [](ElfFile &f) { f.header.machine = 3; }},
        {"odd program-header size", [](ElfFile &f) { f.header.phentsize = 40; }},
        {"no program headers", [](ElfFile &f) { f.header.phnum = 0; }},
        {"program headers past the head", [](ElfFile &f) { f.header.phoff = PAGE_SIZE - 40; }},
        {"program-header offset wraps", [](ElfFile &f) { f.header.phoff = 0xffffffe0; }},
        {"file part larger than memory", [](ElfFile &f) { f.ph[1].filesz = 0x3000; }},
        {"file part past the end", [](ElfFile &f) { f.ph[1].offset = 0x2f80; }},
        {"file offset wraps", [](ElfFile &f) { f.ph[1].offset = 0xffffff80; }},
        {"below user memory", [](ElfFile &f) { f.ph[0].vaddr = 0x1000; }},
        {"past the limit", [](ElfFile &f) { f.ph[1].vaddr = LIMIT - 0x1000; }},
        {"address wraps", [](ElfFile &f) { f.ph[1].memsz = 0xfff00000; }},
        {"two segments on one page", [](ElfFile &f) { f.ph[1].vaddr = 0x400800; }},
        {"entry outside every segment", [](ElfFile &f) { f.header.entry = 0x500000; }},
        {"no loadable segment", [](ElfFile &f) { f.ph[0].type = f.ph[1].type = 0; }},
    };
    for (const Corruption &c : cases) {
        // A fresh file for each case, so that a refusal comes from this case's corruption and not
        // from an earlier one.
        ElfFile f;
        c.apply(f);
        ProgramImage image{};
        EXPECT_EQ(read_image(f, &image), ERR_NOT_EXEC) << c.what;
    }
}

TEST(ProgramImage, ShortFilesAreRefused) {
    ElfFile f;
    std::vector<uint8_t> head = f.bytes();
    ProgramImage image{};
    // The buffer still holds a complete, valid header; the size of 20, less than the 52 bytes of a
    // header, is what has to cause the refusal.
    EXPECT_EQ(read_program_image(head.data(), 20, 20, LIMIT, &image), ERR_NOT_EXEC);
    EXPECT_EQ(read_program_image(head.data(), 0, 0, LIMIT, &image), ERR_NOT_EXEC);
}

// spawn reads the ELF header first, then only as far as the program headers reach.
TEST(ProgramImage, HeadSizeReachesThroughTheProgramHeaders) {
    // The expected size is phoff + phnum * 32, held within bounds. It is never less than the
    // header itself (0 + 32 becomes 52), and never more than a page or the file: 0x100 + 8 * 32 =
    // 0x200 is cut to a file size of 0x120. An offset whose sum wraps gives a page, not the small
    // wrapped number.
    struct Row {
        const char *what;
        uint32_t phoff;
        uint16_t phnum;
        uint32_t header_size;
        uint32_t file_size;
        uint32_t expected;
    } rows[] = {
        {"right after the header", 52, 3, 52, 0x3000, 52 + 3 * 32},
        {"further on", 0x200, 2, 52, 0x3000, 0x200 + 2 * 32},
        {"past a page: a page", PAGE_SIZE - 40, 2, 52, 0x3000, PAGE_SIZE},
        {"past the file: the file", 0x100, 8, 52, 0x120, 0x120},
        {"offset wraps: a page", 0xffffffe0, 2, 52, 0x3000, PAGE_SIZE},
        {"inside the header: the header", 0, 1, 52, 0x3000, 52},
        {"a file shorter than a header", 52, 3, 20, 20, 20},
    };
    for (const Row &r : rows) {
        ElfFile f;
        f.header.phoff = r.phoff;
        f.header.phnum = r.phnum;
        std::vector<uint8_t> head = f.bytes();
        EXPECT_EQ(program_head_size(head.data(), r.header_size, r.file_size), r.expected) << r.what;
    }
    // What it gives is enough for read_program_image.
    ElfFile f;
    std::vector<uint8_t> head = f.bytes();
    // The same two steps in order: the size is worked out from the header alone, here 148, and
    // then read_program_image is told that only that much is present.
    uint32_t size = program_head_size(head.data(), ELF_HEADER_SIZE, f.file_size);
    ProgramImage image{};
    EXPECT_EQ(read_program_image(head.data(), size, f.file_size, LIMIT, &image), 0);
}

// The page as the program sees it at page_va: argv's pointers lead to its strings.
TEST(ArgumentLayout, ProgramFindsArgcAndArgv) {
    const uint32_t page_va = 0x7f3fd000;
    alignas(8) uint8_t page[PAGE_SIZE];
    // A non-zero filling, so that a string terminator or a closing null pointer that was never
    // written cannot pass by finding a zero already there.
    memset(page, 0xee, sizeof page);
    // The empty string in the middle must still count as an argument and keep its place, giving
    // argc 3.
    const char *argv[] = {"echo", "", "two words", nullptr};
    ArgumentLayout layout{};
    ASSERT_EQ(lay_out_arguments(argv, page, page_va, &layout), 0);
    EXPECT_EQ(layout.argc, 3u);
    EXPECT_EQ(layout.sp % 8, 0u);
    EXPECT_GE(layout.sp, page_va);
    ASSERT_GE(layout.argv_va, layout.sp);
    // Turns an address of the program into an offset in page, so va has to lie within the page.
    // memcpy reads the word without depending on its alignment.
    auto word = [&](uint32_t va) {
        uint32_t w;
        memcpy(&w, page + (va - page_va), sizeof w);
        return w;
    };
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t p = word(layout.argv_va + 4 * i);
        // Both bounds are asserted before the pointer is followed, because a wrong one would make
        // the string comparison read outside page.
        ASSERT_GE(p, page_va);
        ASSERT_LT(p, page_va + PAGE_SIZE);
        EXPECT_STREQ(reinterpret_cast<const char *>(page + (p - page_va)), argv[i]);
    }
    // argv[3], twelve bytes after argv[0], is the null pointer that ends the list.
    EXPECT_EQ(word(layout.argv_va + 12), 0u);
}

TEST(ArgumentLayout, NoArgumentsAndTooMany) {
    alignas(8) uint8_t page[PAGE_SIZE];
    const char *none[] = {nullptr};
    ArgumentLayout layout{};
    ASSERT_EQ(lay_out_arguments(none, page, 0x7f3fd000, &layout), 0);
    EXPECT_EQ(layout.argc, 0u);
    std::string big(PROGRAM_ARGUMENTS_MAX / 2, 'a');
    // It is the sum that is too large: one string of PROGRAM_ARGUMENTS_MAX - 5 characters is
    // accepted below, so the length of a single argument is not what refuses these two.
    const char *two_big[] = {big.c_str(), big.c_str(), nullptr};
    EXPECT_EQ(lay_out_arguments(two_big, page, 0x7f3fd000, &layout), ERR_INVALID);
    std::string fits(PROGRAM_ARGUMENTS_MAX - 5, 'a');
    const char *one[] = {fits.c_str(), nullptr};
    EXPECT_EQ(lay_out_arguments(one, page, 0x7f3fd000, &layout), 0);
}

} // namespace
