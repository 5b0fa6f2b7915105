// Bus-master DMA over a checked list of the caller's pages: which lists are
// refused (nothing pinned, the engine not started), what an admitted one
// hands the engine, and that the pins last until the transfer is finished or
// its owner ends, the engine stopped before any pinned page is freed.
#include "abi/devices.h"
#include "syscall_test_support.h"

namespace {

// How the list's second page is mapped.
enum class Second { WRITABLE, READ_ONLY, COPY_ON_WRITE, UNMAPPED };

constexpr uint32_t VA = 0x10000000; // the caller's pages, one after another
constexpr uint32_t PAGES = 4;

// What the pages the stop found pinned counted then: each must still be held.
Page *watched;
uint32_t count_at_stop;

} // namespace

struct SysDmaTest : SyscallTest {
    alignas(4) uint32_t list[DMA_PAGES_MAX + 1] = {};
    Page *pages_of[PAGES] = {};

    void SetUp() override {
        SyscallTest::SetUp();
        me->flags = ENV_FLAG_DEVICE_IDE;
        for (uint32_t i = 0; i < PAGES; i++) {
            pages_of[i] = map_new_page(me, VA + i * PAGE_SIZE, PTE_DIRTY);
            list[i] = VA + i * PAGE_SIZE;
        }
    }

    int32_t start(uint32_t count, uint32_t flags, Env *as = nullptr) {
        sim_set_curenv(as ? as : me);
        int32_t r = trap(SYS_DMA_START, uva(list), count, flags);
        sim_set_curenv(me);
        return r;
    }

    std::vector<uint16_t> counts() const {
        std::vector<uint16_t> c;
        for (Page *p : pages_of) c.push_back(p->ref_count);
        return c;
    }
};

TEST_F(SysDmaTest, RefusedListsPinNothingAndStartNothing) {
    struct Refusal {
        const char *what;
        uint32_t entry; // put in the list's second place
        uint32_t count; // of the list's entries
        uint32_t flags;
        int32_t error;
        Second second = Second::WRITABLE;
        uint32_t rights = ENV_FLAG_DEVICE_IDE;
    };
    const Refusal cases[] = {
        {"no pages", VA + PAGE_SIZE, 0, DMA_TO_MEMORY, ERR_INVALID},
        {"a list too long", VA + PAGE_SIZE, DMA_PAGES_MAX + 1, DMA_TO_MEMORY, ERR_INVALID},
        {"an unknown flag", VA + PAGE_SIZE, 2, 2, ERR_INVALID},
        {"no right", VA + PAGE_SIZE, 2, DMA_TO_MEMORY, ERR_NOT_PERMITTED, Second::WRITABLE, 0},
        {"only the console's right", VA + PAGE_SIZE, 2, 0, ERR_NOT_PERMITTED, Second::WRITABLE,
         ENV_FLAG_DEVICE_CONSOLE},
        {"an address within a page", VA + PAGE_SIZE + 4, 2, DMA_TO_MEMORY, ERR_INVALID},
        {"a page not mapped", VA + PAGE_SIZE, 2, 0, ERR_INVALID, Second::UNMAPPED},
        {"a read-only page to write into", VA + PAGE_SIZE, 2, DMA_TO_MEMORY, ERR_INVALID,
         Second::READ_ONLY},
        {"a copy-on-write page to write into", VA + PAGE_SIZE, 2, DMA_TO_MEMORY, ERR_INVALID,
         Second::COPY_ON_WRITE},
        {"the kernel's memory", 0x80000000, 2, 0, ERR_INVALID},
        {"physical memory through KSEG1", 0xa0000000, 2, 0, ERR_INVALID},
        {"the environment records", USER_ENVS, 2, 0, ERR_INVALID},
        {"the page records", USER_PAGES, 2, 0, ERR_INVALID},
        {"below the user range", USER_VA_LOW - PAGE_SIZE, 2, 0, ERR_INVALID},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t second = VA + PAGE_SIZE;
        page_remove(me->page_dir, me->asid, second);
        switch (c.second) {
        case Second::WRITABLE: pages_of[1] = map_new_page(me, second, PTE_DIRTY); break;
        case Second::READ_ONLY: pages_of[1] = map_new_page(me, second, 0); break;
        case Second::COPY_ON_WRITE: pages_of[1] = map_new_page(me, second, PTE_COW); break;
        case Second::UNMAPPED: pages_of[1] = pages_of[0]; break; // counted twice, mapped once
        }
        for (uint32_t i = PAGES; i <= DMA_PAGES_MAX; i++) list[i] = VA;
        list[1] = c.entry;
        me->flags = c.rights;
        std::vector<uint16_t> before = counts();
        EXPECT_EQ(start(c.count, c.flags), c.error);
        EXPECT_EQ(counts(), before);
        EXPECT_EQ(sim.dma.starts, 0);
        EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE);
        list[1] = VA + PAGE_SIZE;
    }
    // A list the caller cannot read is refused, not followed.
    me->flags = ENV_FLAG_DEVICE_IDE;
    EXPECT_EQ(trap(SYS_DMA_START, unmapped_user_page(), 1, 0), ERR_INVALID);
    EXPECT_EQ(trap(SYS_DMA_START, uva(list) + 2, 1, 0), ERR_INVALID);
    EXPECT_EQ(sim.dma.starts, 0);
}

// Read-only and copy-on-write pages may be sent to the disk: the device
// only reads them.
TEST_F(SysDmaTest, ADiskWriteMayReadPagesTheCallerCannotWrite) {
    page_remove(me->page_dir, me->asid, VA + PAGE_SIZE);
    pages_of[1] = map_new_page(me, VA + PAGE_SIZE, PTE_COW);
    EXPECT_EQ(start(2, 0), 0);
    EXPECT_FALSE(sim.dma.to_memory);
    sim.dma.status = 0;
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), 0);
}

TEST_F(SysDmaTest, ATransferPinsItsPagesUntilItIsFinished) {
    std::vector<uint16_t> before = counts();
    ASSERT_EQ(start(PAGES, DMA_TO_MEMORY), 0);
    EXPECT_TRUE(sim.dma.running);
    EXPECT_TRUE(sim.dma.to_memory);
    std::vector<uint32_t> pa;
    for (Page *p : pages_of) pa.push_back(page2pa(p));
    EXPECT_EQ(sim.dma.pages, pa);
    for (uint32_t i = 0; i < PAGES; i++) EXPECT_EQ(pages_of[i]->ref_count, before[i] + 1) << i;
    // One transfer on the machine: the caller's second, or another's, waits.
    Env *other = runnable_env();
    other->flags = ENV_FLAG_DEVICE_IDE;
    EXPECT_EQ(start(1, 0), ERR_BUSY);
    EXPECT_EQ(start(1, 0, other), ERR_BUSY);
    // Only the owner finishes it, and only with the right.
    sim_set_curenv(other);
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), ERR_INVALID);
    other->flags = 0;
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), ERR_NOT_PERMITTED);
    sim_set_curenv(me);
    EXPECT_EQ(trap(SYS_DMA_FINISH, 2), ERR_INVALID);
    // Still running: nothing changes.
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), DMA_RUNNING);
    EXPECT_TRUE(sim.dma.running);
    EXPECT_EQ(counts()[0], before[0] + 1);
    sim.dma.status = 0; // the engine is done
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), 0);
    EXPECT_FALSE(sim.dma.running);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), ERR_INVALID); // nothing left to finish
    EXPECT_EQ(start(1, 0), 0);                       // the engine is free again
}

TEST_F(SysDmaTest, AnErrorOrAnAbortIsAnIoError) {
    std::vector<uint16_t> before = counts();
    ASSERT_EQ(start(2, DMA_TO_MEMORY), 0);
    sim.dma.status = ARCH_DMA_ACTIVE | ARCH_DMA_ERROR;
    EXPECT_EQ(trap(SYS_DMA_FINISH, 0), ERR_IO);
    EXPECT_EQ(counts(), before);
    ASSERT_EQ(start(2, DMA_TO_MEMORY), 0);
    EXPECT_EQ(trap(SYS_DMA_FINISH, DMA_ABORT), ERR_IO);
    EXPECT_FALSE(sim.dma.running);
    EXPECT_EQ(counts(), before);
}

TEST_F(SysDmaTest, WithoutTheEngineEveryStartIsAnIoError) {
    sim.dma.present = false;
    EXPECT_EQ(start(1, DMA_TO_MEMORY), ERR_IO);
    EXPECT_EQ(sim.dma.starts, 0);
}

// The owner ends with the transfer running and its page unmapped, so that
// the pin is the page's last reference: the engine is stopped while the
// page is still held, and only then is the page freed.
TEST_F(SysDmaTest, AnOwnerThatEndsHasTheEngineStoppedBeforeItsPagesAreFreed) {
    for (bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "exited");
        Env *owner = runnable_env(me->id);
        owner->flags = ENV_FLAG_DEVICE_IDE;
        Page *page = map_new_page(owner, VA, PTE_DIRTY);
        list[0] = VA;
        ASSERT_EQ(start(1, DMA_TO_MEMORY, owner), 0);
        page_remove(owner->page_dir, owner->asid, VA);
        ASSERT_EQ(page->ref_count, 1); // the pin alone
        watched = page;
        count_at_stop = 0;
        sim.dma.on_stop = [] { count_at_stop = watched->ref_count; };
        uint32_t free_pages = page_free_count();
        int stops = sim.dma.stops;
        if (destroyed) {
            EXPECT_EQ(trap(SYS_ENV_DESTROY, owner->id), 0);
        } else {
            sim_set_curenv(owner);
            trap(SYS_ENV_EXIT, 0, 3);
            sim_set_curenv(me);
        }
        EXPECT_EQ(sim.dma.stops, stops + 1);
        EXPECT_EQ(count_at_stop, 1u);
        EXPECT_EQ(page->ref_count, 0);
        EXPECT_GT(page_free_count(), free_pages);
        EXPECT_FALSE(sim.dma.running);
        sim.dma.on_stop = nullptr;
        // The engine is anyone's again.
        list[0] = VA;
        EXPECT_EQ(start(1, DMA_TO_MEMORY), 0);
        sim.dma.status = 0;
        EXPECT_EQ(trap(SYS_DMA_FINISH, 0), 0);
    }
}

// The file server ends with a transfer running: by the time the kernel
// starts it again, the engine is stopped and its pages let go.
namespace {
bool running_at_restart = true;
uint16_t count_at_restart = 0;
} // namespace

TEST_F(SysDmaTest, AServerStartedAgainFindsTheEngineStoppedAndItsPagesFree) {
    Env *server = runnable_env();
    server->flags = ENV_FLAG_DEVICE_IDE;
    Page *page = map_new_page(server, VA, PTE_DIRTY);
    list[0] = VA;
    ASSERT_EQ(start(1, DMA_TO_MEMORY, server), 0);
    watched = page;
    env_set_restartable(server, "fs", [] {
        running_at_restart = sim.dma.running;
        count_at_restart = watched->ref_count;
    });
    sim_set_curenv(server);
    trap(SYS_ENV_EXIT, 0, 1);
    sim_set_curenv(me);
    EXPECT_FALSE(running_at_restart);
    EXPECT_EQ(count_at_restart, 0);
    EXPECT_EQ(start(1, DMA_TO_MEMORY), 0); // free for the next server
}

// The bus-master registers lie in no device window.
TEST_F(SysDmaTest, TheEnginesRegistersAreInNoWindow) {
    me->flags = ENV_FLAG_DEVICES;
    alignas(4) uint32_t word = 0;
    for (uint32_t reg = 0; reg < IDE_BUS_MASTER_SIZE; reg += 4) {
        uint32_t pa = IO_PORT_BASE + IDE_BUS_MASTER_PORT + reg;
        EXPECT_EQ(trap(SYS_READ_DEV, uva(&word), pa, 4), ERR_INVALID) << reg;
        EXPECT_EQ(trap(SYS_WRITE_DEV, uva(&word), pa, 1), ERR_INVALID) << reg;
    }
    EXPECT_TRUE(sim.device_log.empty());
}
