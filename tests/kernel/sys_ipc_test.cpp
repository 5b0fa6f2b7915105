// Messages: the mailbox state machine, the run queue, pages sent along, and
// the failures before and after delivery.
#include <algorithm>

#include "abi/pte.h"
#include "syscall_test_support.h"

namespace {
constexpr uint32_t SRC_VA = 0x00500000;
constexpr uint32_t DST_VA = 0x00700000;
} // namespace

// `receiver` waits in sys_ipc_recv (entered through a real trap); `me` sends.
struct SysIpcTest : SyscallTest {
    Env *receiver = nullptr;

    void SetUp() override {
        SyscallTest::SetUp();
        receiver = make_env();
        receiver->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, receiver);
    }

    // The receiver traps into sys_ipc_recv, then `me` is current again.
    void receive(uint32_t dstva) {
        sim_set_curenv(receiver);
        sim_trap(trap_frame(SYS_IPC_RECV, dstva));
        sim_set_curenv(me);
    }
};

TEST_F(SysIpcTest, ReceiveWaitsOffTheQueueAndGivesUpTheProcessor) {
    sim_set_curenv(receiver);
    TrapFrame regs = trap_frame(SYS_IPC_RECV, DST_VA);
    regs.regs[REG_V0] = 0x77;
    sim_trap(regs);
    EXPECT_NE(sim.resumed, receiver);
    EXPECT_EQ(receiver->ipc_receiving, 1u);
    EXPECT_EQ(receiver->ipc_dstva, DST_VA);
    EXPECT_EQ(receiver->status, ENV_STATUS_NOT_RUNNABLE);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{me, stranger}));
    // When woken it resumes after its trap with 0 as the call's result.
    EXPECT_EQ(env_frame(receiver)->regs[REG_V0], 0u);
    EXPECT_EQ(env_frame(receiver)->cp0_epc, TRAP_PC + 4);
}

TEST_F(SysIpcTest, ReceiveRefusesAnOutOfRangeAddressAndStaysRunning) {
    sim_set_curenv(receiver);
    for (uint32_t dstva : {USER_VA_LOW - 1, USER_VA_TOP, 0xfffff000u}) {
        auto before = bytes_of(*receiver);
        auto queue = run_queue();
        int resumes = sim.resume_count;
        EXPECT_EQ(trap(SYS_IPC_RECV, dstva), ERR_INVALID) << std::hex << dstva;
        EXPECT_EQ(sim.resume_count, resumes);
        EXPECT_EQ(bytes_of(*receiver), before);
        EXPECT_EQ(run_queue(), queue);
    }
}

TEST_F(SysIpcTest, ReceiveAcceptsTheEdgesOfTheUserRange) {
    for (uint32_t dstva : {USER_VA_LOW, USER_VA_TOP - PAGE_SIZE}) {
        receive(dstva);
        EXPECT_EQ(receiver->ipc_receiving, 1u) << std::hex << dstva;
        EXPECT_EQ(receiver->ipc_dstva, dstva);
        ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 1, 0, 0), 0);
    }
}

TEST_F(SysIpcTest, SendToAWaitingReceiverDeliversAndWakesIt) {
    receive(DST_VA);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 0xfeed, 0, PTE_DIRTY), 0);
    EXPECT_EQ(receiver->ipc_value, 0xfeedu);
    EXPECT_EQ(receiver->ipc_from, me->id);
    EXPECT_EQ(receiver->ipc_perm, PTE_DIRTY | PTE_VALID);
    EXPECT_EQ(receiver->ipc_receiving, 0u);
    EXPECT_EQ(receiver->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(run_queue().back(), receiver);
    EXPECT_EQ(pte_at(receiver, DST_VA), 0u); // no page was sent
}

TEST_F(SysIpcTest, SecondSendToADeliveredReceiverIsRefused) {
    receive(0);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 1, 0, 0), 0);
    auto before = bytes_of(*receiver);
    auto queue = run_queue();
    EXPECT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 2, 0, 0), ERR_NOT_RECEIVING);
    EXPECT_EQ(bytes_of(*receiver), before);
    EXPECT_EQ(run_queue(), queue);
}

TEST_F(SysIpcTest, SendToAnEnvironmentThatIsNotReceiving) {
    map_new_page(me, SRC_VA, PTE_DIRTY);
    auto before = bytes_of(*receiver);
    auto queue = run_queue();
    EXPECT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 5, SRC_VA, PTE_DIRTY), ERR_NOT_RECEIVING);
    EXPECT_EQ(bytes_of(*receiver), before);
    EXPECT_EQ(run_queue(), queue);
}

TEST_F(SysIpcTest, SendChecksTheSourceAddressAndTheIdBeforeDelivering) {
    receive(DST_VA);
    struct Row {
        const char *what;
        uint32_t envid, srcva;
        int32_t expected;
    } rows[] = {
        {"source below the range", receiver->id, USER_VA_LOW - 1, ERR_INVALID},
        {"source at the top", receiver->id, USER_VA_TOP, ERR_INVALID},
        {"address before id", 0xdead0000, USER_VA_TOP, ERR_INVALID},
        {"no such environment", (9u << (LOG2_NENV + 1)) | 100, 0, ERR_BAD_ENV},
    };
    for (const Row &r : rows) {
        auto before = bytes_of(*receiver);
        EXPECT_EQ(trap(SYS_IPC_TRY_SEND, r.envid, 3, r.srcva, 0), r.expected) << r.what;
        EXPECT_EQ(bytes_of(*receiver), before) << r.what;
    }
}

// The sender needs no right to act on the receiver.
TEST_F(SysIpcTest, AnyLiveEnvironmentMayBeSentTo) {
    Env *out;
    ASSERT_EQ(envid2env(receiver->id, &out, 1), ERR_BAD_ENV);
    receive(0);
    EXPECT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 9, 0, 0), 0);
    EXPECT_EQ(receiver->ipc_value, 9u);
}

TEST_F(SysIpcTest, PageIsMappedWhereTheReceiverAsked) {
    Page *pp = map_new_page(me, SRC_VA, PTE_DIRTY);
    receive(DST_VA);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 4, SRC_VA, PTE_DIRTY | PTE_SHARED), 0);
    EXPECT_EQ(page_lookup(receiver->page_dir, DST_VA, nullptr), pp);
    EXPECT_EQ(pp->ref_count, 2);
    EXPECT_EQ(pte_at(receiver, DST_VA) & (PTE_DIRTY | PTE_SHARED), PTE_DIRTY | PTE_SHARED);
    EXPECT_EQ(receiver->ipc_perm, PTE_DIRTY | PTE_SHARED | PTE_VALID);
}

TEST_F(SysIpcTest, ReceiverThatWantsNoPageGetsTheValueAndNoMapping) {
    Page *pp = map_new_page(me, SRC_VA, PTE_DIRTY);
    receive(0);
    EXPECT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 6, SRC_VA, PTE_DIRTY), 0);
    EXPECT_EQ(receiver->ipc_value, 6u);
    EXPECT_EQ(receiver->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(page_lookup(receiver->page_dir, 0, nullptr), nullptr);
    EXPECT_EQ(pp->ref_count, 1);
}

TEST_F(SysIpcTest, KernelOnlyPermissionBitsAreStrippedFromTheSentPage) {
    map_new_page(me, SRC_VA, PTE_DIRTY);
    receive(DST_VA);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 4, SRC_VA, PTE_GLOBAL | PTE_DIRTY), 0);
    EXPECT_EQ(pte_at(receiver, DST_VA) & (PTE_GLOBAL | PTE_DIRTY), PTE_DIRTY);
    EXPECT_EQ(receiver->ipc_perm & PTE_GLOBAL, 0u);
}

// Failures found at the page stage come after the value was delivered.
TEST_F(SysIpcTest, PageFailuresLeaveTheValueDelivered) {
    struct Row {
        const char *what;
        bool mapped;
        Pte source;
        Pte asked;
    } rows[] = {
        {"nothing mapped at the source", false, 0, 0},
        {"writable from read-only", true, 0, PTE_DIRTY},
    };
    for (const Row &r : rows) {
        Page *pp = r.mapped ? map_new_page(me, SRC_VA, r.source) : nullptr;
        receive(DST_VA);
        EXPECT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 8, SRC_VA, r.asked), ERR_INVALID) << r.what;
        EXPECT_EQ(receiver->ipc_value, 8u) << r.what;
        EXPECT_EQ(receiver->ipc_receiving, 0u) << r.what;
        EXPECT_EQ(receiver->status, ENV_STATUS_RUNNABLE) << r.what;
        EXPECT_EQ(pte_at(receiver, DST_VA), 0u) << r.what;
        if (pp) {
            EXPECT_EQ(pp->ref_count, 1) << r.what;
        }
        page_remove(me->page_dir, me->asid, SRC_VA);
    }
}

// The sender's perm reaches ipc_perm whether or not a page came; the flag says
// whether this message's page was mapped, whatever the last one brought.
TEST_F(SysIpcTest, ReceiverLearnsWhetherThisMessageMappedItsPage) {
    struct Row {
        const char *what;
        uint32_t dstva, srcva;
        Pte source; // 0: nothing mapped at the source
        Pte asked;
        bool mapped;
    } rows[] = {
        {"a page mapped", DST_VA, SRC_VA, PTE_VALID, 0, true},
        {"no page sent, a page's rights claimed", DST_VA, 0, PTE_VALID, PTE_SHARED, false},
        {"no page wanted", 0, SRC_VA, PTE_VALID, 0, false},
        {"nothing mapped at the source", DST_VA, SRC_VA, 0, 0, false},
        {"writable from read-only", DST_VA, SRC_VA, PTE_VALID, PTE_DIRTY, false},
    };
    for (const Row &r : rows) {
        if (r.source) map_new_page(me, SRC_VA, 0);
        receive(r.dstva);
        receiver->flags |= ENV_FLAG_IPC_PAGE; // as an earlier message left it
        trap(SYS_IPC_TRY_SEND, receiver->id, 1, r.srcva, r.asked);
        EXPECT_EQ((receiver->flags & ENV_FLAG_IPC_PAGE) != 0, r.mapped) << r.what;
        EXPECT_EQ(receiver->ipc_value, 1u) << r.what;
        page_remove(me->page_dir, me->asid, SRC_VA);
    }
    // The page already mapped there, sent again: nothing changes but the flag.
    map_new_page(me, SRC_VA, 0);
    for (int round = 0; round < 2; round++) {
        receive(DST_VA);
        ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 2, SRC_VA, 0), 0);
        EXPECT_TRUE(receiver->flags & ENV_FLAG_IPC_PAGE) << "round " << round;
    }
}

// A page the sender holds copy-on-write (after a fork) and sends writable:
// the sender gets its own copy first and that copy is shared; the page it
// shared with the other environment stays as it was.
TEST_F(SysIpcTest, WritableSendOfACopyOnWritePageSharesTheSendersOwnCopy) {
    Page *shared = map_new_page(me, SRC_VA, PTE_COW);
    static_cast<uint8_t *>(page2kva(shared))[0] = 0x5a;
    ASSERT_EQ(page_insert(stranger->page_dir, stranger->asid, shared, SRC_VA, PTE_COW), 0);
    receive(DST_VA);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 8, SRC_VA, PTE_DIRTY), 0);
    Pte mine = pte_at(me, SRC_VA);
    EXPECT_EQ(mine & (PTE_COW | PTE_DIRTY), PTE_DIRTY);
    EXPECT_NE(pte_addr(mine), page2pa(shared));
    EXPECT_EQ(pte_addr(pte_at(receiver, DST_VA)), pte_addr(mine));
    EXPECT_EQ(static_cast<uint8_t *>(page2kva(pa2page(pte_addr(mine))))[0], 0x5a);
    EXPECT_EQ(pte_at(stranger, SRC_VA) & (PTE_COW | PTE_DIRTY), PTE_COW);
    EXPECT_EQ(shared->ref_count, 1);
}

// A receiver made runnable by its parent while it waits is on the queue
// already; a message must not put it there twice.
TEST_F(SysIpcTest, ReceiverMadeRunnableWhileWaitingIsQueuedOnce) {
    receiver = make_env(me->id);
    receive(0);
    ASSERT_EQ(trap(SYS_SET_ENV_STATUS, receiver->id, ENV_STATUS_RUNNABLE), 0);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, receiver->id, 1, 0, 0), 0);
    auto queue = run_queue();
    EXPECT_EQ(std::count(queue.begin(), queue.end(), receiver), 1);
    EXPECT_EQ(env_sched_list.last, &queue.back()->sched_link.next);
}
