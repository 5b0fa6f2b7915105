// System calls that write into the caller's memory: a copy-on-write page
// gets the caller's own copy first, as the caller's own store would; a page
// the caller may not write ends it.
#include <sys/mman.h>

#include "abi/devices.h"
#include "kernel/user_memory.h"
#include "syscall_test_support.h"

namespace {

struct CowWriteTest : SyscallTest {
    uint8_t *buffer = nullptr; // a page of test memory the calls write into
    uint32_t va = 0;

    void SetUp() override {
        SyscallTest::SetUp();
        void *p =
            mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        buffer = static_cast<uint8_t *>(p);
        va = uva(buffer);
        me->var_count = 1;
        me->vars[0] = EnvVar{"k", "v", 1};
        me->flags |= ENV_FLAG_DEVICE_CONSOLE; // read_dev writes into the buffer
    }
    void TearDown() override { munmap(buffer, PAGE_SIZE); }
};

TEST_F(CowWriteTest, CallsWritingACopyOnWritePageBreakTheCopy) {
    struct Row {
        const char *what;
        uint32_t number, a1, a2, a3, a4;
    } rows[] = {
        {"get_env_dir", SYS_GET_ENV_DIR, 0, va, 0, 0},
        {"get_env_var", SYS_GET_ENV_VAR, 0, uva("k"), va, 0},
        {"get_env_id_var", SYS_GET_ENV_ID_VAR, 0, 0, va, va + 64},
        {"read_dev", SYS_READ_DEV, va, CONSOLE_PA, 1, 0},
    };
    for (const Row &r : rows) {
        // The page is shared copy-on-write with the child, as after a fork.
        Page *shared = map_new_page(me, va, PTE_COW);
        ASSERT_EQ(page_insert(child->page_dir, child->asid, shared, va, PTE_COW), 0);
        memset(page2kva(shared), 0x5a, PAGE_SIZE);

        EXPECT_EQ(trap(r.number, r.a1, r.a2, r.a3, r.a4), 0) << r.what;
        Pte *pte;
        Page *own = page_lookup(me->page_dir, va, &pte);
        ASSERT_NE(own, nullptr) << r.what;
        EXPECT_NE(own, shared) << r.what;
        EXPECT_EQ(*pte & (PTE_COW | PTE_DIRTY), PTE_DIRTY) << r.what;
        EXPECT_EQ(memcmp(page2kva(own), page2kva(shared), PAGE_SIZE), 0) << r.what;
        EXPECT_EQ(own->ref_count, 1) << r.what;
        EXPECT_EQ(shared->ref_count, 1) << r.what; // the child's alone now
        EXPECT_EQ(page_lookup(child->page_dir, va, nullptr), shared) << r.what;
        page_remove(child->page_dir, child->asid, va);
    }
}

TEST_F(CowWriteTest, PagesThatAreNotCopyOnWriteKeepTheirMapping) {
    for (uint32_t number : {SYS_GET_ENV_DIR, SYS_READ_DEV}) {
        for (Pte perm : {PTE_DIRTY, PTE_COW | PTE_DIRTY}) {
            Page *pp = map_new_page(me, va, perm);
            uint32_t a1 = number == SYS_READ_DEV ? va : 0;
            uint32_t a2 = number == SYS_READ_DEV ? CONSOLE_PA : va;
            EXPECT_EQ(trap(number, a1, a2, 1), 0) << number << " " << perm;
            EXPECT_EQ(page_lookup(me->page_dir, va, nullptr), pp) << number << " " << perm;
        }
    }
}

// Read-only memory without copy-on-write is refused as on the board: the
// call ends the caller and the memory keeps its bytes.
TEST_F(CowWriteTest, ReadOnlyMemoryEndsTheCaller) {
    memset(buffer, '#', PAGE_SIZE);
    ASSERT_EQ(mprotect(buffer, PAGE_SIZE, PROT_READ), 0);
    sim_trap(trap_frame(SYS_GET_ENV_DIR, 0, va));
    EXPECT_EQ(me->status, ENV_STATUS_FREE);
    EXPECT_NE(sim.console_out.find("killed: system call writes unmapped user address"),
              std::string::npos);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(buffer[PAGE_SIZE - 1], '#');
}

} // namespace

// The write fault's short way to its frame's place: only a word-aligned range
// within one page the caller may write as it stands. A copy-on-write page is
// refused, left to the general copy, which breaks it first.
TEST_F(CowWriteTest, WritableKernelAddressOnlyForAPageWritableAsItStands) {
    constexpr uint32_t VA = 0x00500000;
    constexpr uint32_t FRAME = sizeof(TrapFrame);
    map_new_page(me, VA + PAGE_SIZE, PTE_DIRTY);
    struct Row {
        const char *what;
        Pte perm;
        uint32_t offset, len;
        bool found;
    } rows[] = {
        {"writable", PTE_DIRTY, 64, FRAME, true},
        {"up to the page's end", PTE_DIRTY, PAGE_SIZE - FRAME, FRAME, true},
        {"across the page's end", PTE_DIRTY, PAGE_SIZE - FRAME + 4, FRAME, false},
        {"misaligned", PTE_DIRTY, 66, FRAME, false},
        {"copy-on-write", PTE_COW, 64, FRAME, false},
        {"read-only", 0, 64, FRAME, false},
        {"empty", PTE_DIRTY, 64, 0, false},
    };
    for (const Row &r : rows) {
        Page *pp = map_new_page(me, VA, r.perm);
        void *expected = r.found ? static_cast<char *>(page2kva(pp)) + r.offset : nullptr;
        EXPECT_EQ(user_writable_kva(VA + r.offset, r.len), expected) << r.what;
    }
    EXPECT_EQ(user_writable_kva(VA + 2 * PAGE_SIZE, 4), nullptr) << "unmapped";
}
