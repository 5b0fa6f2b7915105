// The program loader: ELF images become address spaces, bad images are refused.
#include <cstring>
#include <vector>

#include "abi/errors.h"
#include "kernel/core/elf.h"
#include "kernel/core/pmap.h"
#include "kernel/core/program_loader.h"
#include "kernel_test_env.h"

namespace {

constexpr uint32_t TEXT_VA = 0x00400000;
// With a memory size of 0x2004 the segment ends at 0x00403ff4 and touches three pages: 0x00401000
// holds the file bytes, 0x00402000 and 0x00403000 only bss. The code page at 0x00400000 is shared
// with none of them.
constexpr uint32_t DATA_VA = 0x00401ff0; // straddles a page boundary, bss after it

// A small executable: code "CODE", data "DATA" followed by 0x2000 bytes of bss.
struct ImageBuilder {
    // Left open to change, so that a test can spoil a single field before bytes() lays out the
    // image.
    Elf32Header h{};
    Elf32ProgramHeader text{}, data{};

    ImageBuilder() {
        // Bytes 4 and 5 say 32-bit and little-endian; the nine bytes not listed are zero.
        const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
        memcpy(h.ident, ident, sizeof ident);
        h.type = ET_EXEC;
        h.machine = EM_MIPS;
        h.version = 1;
        h.entry = TEXT_VA;
        h.phoff = sizeof(Elf32Header);
        h.ehsize = sizeof(Elf32Header);
        h.phentsize = sizeof(Elf32ProgramHeader);
        h.phnum = 2;
        // The segment contents follow the ELF header and both program headers: 52 + 2 * 32 = 116,
        // so the code sits at offset 116, the data at 120, and the image is 124 bytes long.
        uint32_t payload = sizeof(Elf32Header) + 2 * sizeof(Elf32ProgramHeader);
        // In order: type, file offset, virtual and physical address, file size, memory size,
        // flags, alignment. Flags 5 mean read and execute, 6 below read and write.
        text = {PT_LOAD, payload, TEXT_VA, TEXT_VA, 4, 4, 5, PAGE_SIZE};
        data = {PT_LOAD, payload + 4, DATA_VA, DATA_VA, 4, 0x2004, 6, PAGE_SIZE};
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v(sizeof h + sizeof text + sizeof data + 8);
        memcpy(v.data(), &h, sizeof h);
        memcpy(v.data() + sizeof h, &text, sizeof text);
        memcpy(v.data() + sizeof h + sizeof text, &data, sizeof data);
        memcpy(v.data() + sizeof h + 2 * sizeof text, "CODEDATA", 8);
        return v;
    }
};

} // namespace

struct ProgramLoaderTest : KernelTest {
    uint8_t byte_at(Env *e, uint32_t va) {
        Page *pp = page_lookup(e->page_dir, va, nullptr);
        // An unmapped address gives 0xee, which is neither zero nor a letter of DATA, so a missing
        // page fails the comparisons instead of passing for bss.
        return pp ? static_cast<uint8_t *>(page2kva(pp))[va % PAGE_SIZE] : 0xee;
    }
};

TEST_F(ProgramLoaderTest, SegmentsStackAndEntry) {
    auto image = ImageBuilder().bytes();
    Env *e = nullptr;
    // The third argument is the set of grants; false converts to 0, no grant at all.
    ASSERT_EQ(env_create(image.data(), image.size(), false, ENV_ANY_SLOT, &e), 0);
    EXPECT_EQ(e->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(env_sched_list.first, e);
    EXPECT_EQ(env_frame(e)->cp0_epc, TEXT_VA);
    EXPECT_EQ(env_frame(e)->regs[REG_SP], USER_STACK_TOP);
    EXPECT_EQ(e->flags & ENV_FLAG_KERNEL_MODE, 0u);

    EXPECT_EQ(memcmp(static_cast<uint8_t *>(page2kva(page_lookup(e->page_dir, TEXT_VA, nullptr))),
                     "CODE", 4),
              0);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(byte_at(e, DATA_VA + i), "DATA"[i]);
    EXPECT_EQ(byte_at(e, DATA_VA + 4), 0);      // bss is zero
    // 0x00401ff0 + 0x2003 = 0x00403ff3, in the third page, which has no bytes in the file.
    EXPECT_EQ(byte_at(e, DATA_VA + 0x2003), 0); // to its last byte

    Pte *pte;
    ASSERT_NE(page_lookup(e->page_dir, TEXT_VA, &pte), nullptr);
    EXPECT_FALSE(*pte & PTE_DIRTY); // code is read-only
    ASSERT_NE(page_lookup(e->page_dir, DATA_VA + 0x2000, &pte), nullptr);
    EXPECT_TRUE(*pte & PTE_DIRTY);
    // Counting starts at 1 because USER_STACK_TOP is the first address past the stack: the highest
    // stack page begins one page below it, and the top itself must stay unmapped.
    for (uint32_t i = 1; i <= USER_STACK_PAGES; i++) {
        ASSERT_NE(page_lookup(e->page_dir, USER_STACK_TOP - i * PAGE_SIZE, &pte), nullptr) << i;
        EXPECT_TRUE(*pte & PTE_DIRTY);
    }
    EXPECT_EQ(page_lookup(e->page_dir, USER_STACK_TOP, nullptr), nullptr);
}

// The boot line's grants become the flags, and nothing else does: a word
// that is no grant (a kernel-owned flag) is dropped.
TEST_F(ProgramLoaderTest, GrantsAreTheFlagsAskedFor) {
    auto image = ImageBuilder().bytes();
    struct Row {
        uint32_t grants, flags;
    } rows[] = {
        {ENV_FLAG_KERNEL_MODE, ENV_FLAG_KERNEL_MODE},
        {ENV_FLAG_DEVICE_IDE, ENV_FLAG_DEVICE_IDE},
        {ENV_FLAG_DEVICE_CONSOLE | ENV_FLAG_DEVICE_RESET,
         ENV_FLAG_DEVICE_CONSOLE | ENV_FLAG_DEVICE_RESET},
        {ENV_FLAG_KERNEL_MODE | ENV_FLAG_DEVICES, ENV_FLAG_KERNEL_MODE | ENV_FLAG_DEVICES},
        {ENV_FLAG_ADOPTED | ENV_FLAG_FPU_OWNER | ENV_FLAG_IPC_PAGE, 0},
    };
    for (const Row &r : rows) {
        Env *e = nullptr;
        ASSERT_EQ(env_create(image.data(), image.size(), r.grants, ENV_ANY_SLOT, &e), 0);
        // The whole word is compared, so a flag set beyond the grants fails as well as a missing
        // one.
        EXPECT_EQ(e->flags, r.flags) << std::hex << r.grants;
    }
}

TEST_F(ProgramLoaderTest, BadImagesAreRefusedWithNothingLeftBehind) {
    // Each row breaks a good image in its own way. In the wrapping row 0x00401ff0 + 0xfffffff0
    // comes to 0x00401fe0 in 32 bits, an end that looks like a user address although the segment
    // runs past the top. In the row with file bytes past the end, 0x100 bytes from offset 120
    // overrun an image of 124.
    struct Row {
        const char *what;
        void (*spoil)(ImageBuilder &);
    } rows[] = {
        {"bad magic", [](ImageBuilder &b) { b.h.ident[1] = 'X'; }},
        {"64-bit", [](ImageBuilder &b) { b.h.ident[4] = 2; }},
        {"big endian", [](ImageBuilder &b) { b.h.ident[5] = 2; }},
        {"not MIPS", [](ImageBuilder &b) { b.h.machine = 3; }},
        {"shared object", [](ImageBuilder &b) { b.h.type = 3; }},
        {"program headers past the end", [](ImageBuilder &b) { b.h.phnum = 0x4000; }},
        {"segment below the user range", [](ImageBuilder &b) { b.text.vaddr = 0x1000; }},
        {"segment into the windows", [](ImageBuilder &b) { b.data.vaddr = USER_VA_TOP - 0x1000; }},
        {"segment wrapping", [](ImageBuilder &b) { b.data.memsz = 0xfffffff0; }},
        {"file bytes past the end", [](ImageBuilder &b) { b.data.filesz = b.data.memsz = 0x100; }},
        {"file bigger than memory", [](ImageBuilder &b) { b.data.filesz = 8, b.data.memsz = 4; }},
    };
    // One count serves all rows, since each refusal must give back whatever it took.
    uint32_t free_before = page_free_count();
    for (const Row &r : rows) {
        // A fresh builder for each row, so that one row's damage does not cause the next row's
        // refusal.
        ImageBuilder b;
        r.spoil(b);
        auto image = b.bytes();
        Env *e = nullptr;
        EXPECT_EQ(env_create(image.data(), image.size(), false, ENV_ANY_SLOT, &e), ERR_INVALID)
            << r.what;
        EXPECT_EQ(page_free_count(), free_before) << r.what;
        EXPECT_EQ(env_sched_list.first, nullptr) << r.what;
    }
}

// Code is written through the kernel's cached view of memory: every code page
// must be made fetchable (data cache written back, instruction cache dropped)
// before the program runs; data pages need not be.
TEST_F(ProgramLoaderTest, CodePagesAreMadeFetchable) {
    auto image = ImageBuilder().bytes();
    Env *e = nullptr;
    ASSERT_EQ(env_create(image.data(), image.size(), false, ENV_ANY_SLOT, &e), 0);
    // Compares physical addresses, and the page must lie wholly inside one recorded range: a range
    // covering only part of it does not count.
    auto synced = [&](uint32_t va) {
        uint32_t pa = page2pa(page_lookup(e->page_dir, va, nullptr));
        for (const CodeSync &s : sim.icache_synced)
            if (s.pa <= pa && pa + PAGE_SIZE <= s.pa + s.len) return true;
        return false;
    };
    EXPECT_TRUE(synced(TEXT_VA));
    // This address lies in a page of bss alone, so no code could have caused a sync of it.
    EXPECT_FALSE(synced(DATA_VA + 0x2000));
}

// The file server's place: a program started in a given slot takes it, and
// the next one still gets slot 0, the first of the free slots.
TEST_F(ProgramLoaderTest, StartsInTheSlotAskedFor) {
    auto image = ImageBuilder().bytes();
    Env *server = nullptr, *first = nullptr, *clash = nullptr;
    ASSERT_EQ(env_create(image.data(), image.size(), false, FILE_SERVER_ENV_SLOT, &server), 0);
    EXPECT_EQ(server, &envs[FILE_SERVER_ENV_SLOT]);
    ASSERT_EQ(env_create(image.data(), image.size(), false, ENV_ANY_SLOT, &first), 0);
    EXPECT_EQ(first, &envs[0]);
    // Counted once both programs are in place, so that the clash is measured alone. The image is
    // good and other slots are free: a taken slot must give an error, not another slot, and cost
    // no page.
    uint32_t free_pages = page_free_count();
    EXPECT_EQ(env_create(image.data(), image.size(), false, FILE_SERVER_ENV_SLOT, &clash),
              ERR_NO_FREE_ENV);
    EXPECT_EQ(page_free_count(), free_pages);
}
