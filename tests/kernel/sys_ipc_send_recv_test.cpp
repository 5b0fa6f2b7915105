// The send and receive in one call: exactly a send, then, only when it went
// through, a receive; both addresses are checked before anything changes. A
// receiver not waiting makes a caller that asks so (IPC_WAIT_TURN) wait for
// its turn in the kernel: the receiver's next receive wakes the first of its
// senders, which makes the same call again. One that does not ask (a server
// answering a client) is refused, as a send is.
#include <algorithm>

#include "abi/pte.h"
#include "kernel/core/mailbox.h"
#include "syscall_test_support.h"

namespace {

constexpr uint32_t SRC_VA = 0x00500000;
constexpr uint32_t DST_VA = 0x00700000;

struct SysIpcSendRecvTest : SyscallTest {
    Env *server = nullptr;

    void SetUp() override {
        SyscallTest::SetUp();
        server = runnable_env();
        trap_as(server, SYS_IPC_RECV, 0);
        ASSERT_EQ(server->ipc_receiving, 1u);
        sim_set_curenv(me);
    }

    int32_t send_recv(uint32_t to, uint32_t value, uint32_t srcva, uint32_t perm, uint32_t dstva) {
        return trap(SYS_IPC_SEND_RECV, to, value, srcva, perm, dstva);
    }
};

TEST_F(SysIpcSendRecvTest, DeliversThenWaitsAndTheReceiverRunsNext) {
    ASSERT_EQ(send_recv(server->id, 0xbeef, 0, PTE_DIRTY | PTE_GLOBAL, DST_VA), 0);
    EXPECT_EQ(server->ipc_value, 0xbeefu);
    EXPECT_EQ(server->ipc_from, me->id);
    EXPECT_EQ(server->ipc_perm, PTE_DIRTY | PTE_VALID) << "kernel bits dropped, as a send does";
    EXPECT_EQ(server->ipc_receiving, 0u);
    EXPECT_EQ(server->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(me->ipc_receiving, 1u);
    EXPECT_EQ(me->ipc_dstva, DST_VA);
    EXPECT_EQ(me->status, ENV_STATUS_NOT_RUNNABLE);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{stranger, server}));
    EXPECT_EQ(sim.resumed, server) << "straight to the one it woke";
    EXPECT_EQ(env_frame(me)->regs[REG_V0], 0u) << "woken, the call returns 0";

    // The answer wakes me, as any send to a waiting receiver does.
    sim_set_curenv(server);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, me->id, 0x600d, 0, 0), 0);
    EXPECT_EQ(me->ipc_value, 0x600du);
    EXPECT_EQ(me->ipc_from, server->id);
    EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE);
}

// Whatever else the send refuses ends the call there: the caller goes on
// running and does not wait; nothing reached the target.
TEST_F(SysIpcSendRecvTest, ARefusedSendIsTheResultAndNoReceiveFollows) {
    Env *busy = runnable_env(); // not receiving
    struct Case {
        const char *what;
        uint32_t to, srcva, perm, dstva;
        int32_t result;
    } cases[] = {
        {"no such environment", 0x12345, 0, IPC_WAIT_TURN, 0, ERR_BAD_ENV},
        {"not receiving, and the caller does not wait its turn", busy->id, 0, 0, 0,
         ERR_NOT_RECEIVING},
        {"to itself, which is not receiving: no turn to wait", 0, 0, IPC_WAIT_TURN, 0,
         ERR_NOT_RECEIVING},
        {"source above the user range", server->id, USER_VA_TOP, 0, 0, ERR_INVALID},
        {"destination above the user range", server->id, 0, IPC_WAIT_TURN, USER_VA_TOP,
         ERR_INVALID},
        {"destination below the user range", server->id, 0, 0, USER_VA_LOW - 1, ERR_INVALID},
    };
    for (const Case &c : cases) {
        auto target = bytes_of(*server);
        auto queue = run_queue();
        int resumes = sim.resume_count;
        EXPECT_EQ(send_recv(c.to, 5, c.srcva, c.perm, c.dstva), c.result) << c.what;
        EXPECT_EQ(bytes_of(*server), target) << c.what;
        EXPECT_EQ(me->ipc_receiving, 0u) << c.what;
        EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE) << c.what;
        EXPECT_EQ(sim.resume_count, resumes) << c.what;
        // A refused send takes its turn among the target's senders; the
        // queue is otherwise as it was.
        if (c.to != busy->id) {
            EXPECT_EQ(run_queue(), queue) << c.what;
        }
    }
}

// A receiver that is not waiting: the caller sleeps in its turn, not
// runnable, its pc back on the trap; the receiver's next receive runs it
// first, and the same call then goes through.
TEST_F(SysIpcSendRecvTest, ARefusedCallerWaitsForItsTurnAndCallsAgain) {
    Env *busy = runnable_env(); // runnable, not receiving
    TrapFrame call = trap_frame(SYS_IPC_SEND_RECV, busy->id, 0x77, 0, IPC_WAIT_TURN, 0);
    sim_trap(call);
    EXPECT_EQ(me->status, ENV_STATUS_NOT_RUNNABLE);
    EXPECT_EQ(me->ipc_receiving, 0u);
    auto queue = run_queue();
    EXPECT_EQ(std::find(queue.begin(), queue.end(), me), queue.end());
    EXPECT_EQ(env_frame(me)->cp0_epc, TRAP_PC) << "the call is made again when it runs";
    EXPECT_NE(sim.resumed, me);
    EXPECT_EQ(busy->ipc_value, 0u) << "nothing delivered";
    EXPECT_EQ(mailbox_inconsistency(), nullptr);

    // The receiver waits: its senders in turn come first, me among them.
    trap_as(busy, SYS_IPC_RECV, 0);
    EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(sim.resumed, me) << "the first of the receiver's senders runs next";
    // me runs from its frame: the same call again, now delivered.
    sim_set_curenv(me);
    sim_trap(*env_frame(me));
    EXPECT_EQ(busy->ipc_value, 0x77u);
    EXPECT_EQ(busy->ipc_from, me->id);
    EXPECT_EQ(me->ipc_receiving, 1u);
    EXPECT_EQ(mailbox_inconsistency(), nullptr);
}

// Senders asleep for a receiver that ends make their call again, to find
// it gone; one its parent holds stays held.
TEST_F(SysIpcSendRecvTest, AnEndedReceiverWakesItsSendersButNotAHeldOne) {
    Env *busy = runnable_env();
    Env *held = runnable_env(stranger->id);
    for (Env *sender : {me, held}) {
        sim_set_curenv(sender);
        sim_trap(trap_frame(SYS_IPC_SEND_RECV, busy->id, 1, 0, IPC_WAIT_TURN, 0));
        EXPECT_EQ(sender->status, ENV_STATUS_NOT_RUNNABLE);
    }
    sim_set_curenv(stranger); // held's parent
    EXPECT_EQ(trap(SYS_SET_ENV_STATUS, held->id, ENV_STATUS_NOT_RUNNABLE), 0);
    env_destroy(busy);
    EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE) << "woken to call again";
    EXPECT_EQ(held->status, ENV_STATUS_NOT_RUNNABLE) << "held by its parent";
    sim_set_curenv(me);
    sim_trap(*env_frame(me));
    EXPECT_EQ(static_cast<int32_t>(frame().regs[REG_V0]), ERR_BAD_ENV);
    EXPECT_EQ(mailbox_inconsistency(), nullptr);
}

// A send that delivered the value and then failed on its page reports that,
// as the send alone does, and does not wait.
TEST_F(SysIpcSendRecvTest, ASourcePageMissingAfterDeliveryEndsTheCall) {
    EXPECT_EQ(send_recv(server->id, 9, unmapped_user_page(), PTE_VALID, 0), ERR_INVALID);
    EXPECT_EQ(server->ipc_value, 9u);
    EXPECT_EQ(server->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(me->ipc_receiving, 0u);
    EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE);
}

TEST_F(SysIpcSendRecvTest, PagesGoBothWays) {
    sim_set_curenv(server);
    trap(SYS_IPC_TRY_SEND, me->id, 0, 0, 0); // nobody waits: refused
    trap(SYS_IPC_RECV, DST_VA);              // the server wants a page
    sim_set_curenv(me);
    Page *request = map_new_page(me, SRC_VA, PTE_VALID | PTE_DIRTY);
    ASSERT_EQ(send_recv(server->id, 1, SRC_VA, PTE_VALID | PTE_DIRTY, DST_VA + PAGE_SIZE), 0);
    EXPECT_EQ(pa2page(pte_addr(pte_at(server, DST_VA))), request);
    EXPECT_EQ(me->ipc_dstva, DST_VA + PAGE_SIZE);

    sim_set_curenv(server);
    Page *answer = map_new_page(server, SRC_VA, PTE_VALID);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, me->id, 2, SRC_VA, PTE_VALID), 0);
    EXPECT_EQ(pa2page(pte_addr(pte_at(me, DST_VA + PAGE_SIZE))), answer);
    EXPECT_NE(me->flags & ENV_FLAG_IPC_PAGE, 0u);
}

// The fourth and fifth arguments come from the caller's stack: one it cannot
// read ends the call before anything is sent.
TEST_F(SysIpcSendRecvTest, UnreadableStackArgumentsSendNothing) {
    TrapFrame tf = trap_frame(SYS_IPC_SEND_RECV, server->id, 3, 0, 0, 0);
    tf.regs[REG_SP] = USER_VA_TOP - 4;
    auto target = bytes_of(*server);
    sim_trap(tf);
    EXPECT_EQ(static_cast<int32_t>(frame().regs[REG_V0]), ERR_INVALID);
    EXPECT_EQ(bytes_of(*server), target);
    EXPECT_EQ(me->ipc_receiving, 0u);
}

} // namespace
