// The direct switch of a message: a sender that delivered to a waiting
// receiver and then waits itself hands the processor straight to that
// receiver, ahead of the run queue, for what is left of its own time slice.
// Anything else keeps the scheduler's choice: a send that did not deliver,
// something run in between, a receiver no longer runnable, senders waiting
// their turn at the one that now waits.
#include "abi/pte.h"
#include "syscall_test_support.h"

namespace {

struct SysIpcSwitchTest : SyscallTest {
    Env *receiver = nullptr;
    Env *other = nullptr;

    void SetUp() override {
        SyscallTest::SetUp();
        receiver = runnable_env(me->id); // me's child: me may hold it
        other = runnable_env();
        trap_as(receiver, SYS_IPC_RECV, 0);
        ASSERT_EQ(receiver->ipc_receiving, 1u);
        sim_set_curenv(me);
    }

    int32_t send(Env *to, uint32_t value = 7, uint32_t srcva = 0) {
        return trap(SYS_IPC_TRY_SEND, to->id, value, srcva, PTE_VALID);
    }
    // me waits for a message; whom the kernel runs then.
    Env *wait() {
        trap(SYS_IPC_RECV, 0);
        return sim.resumed;
    }
    // Whom the round robin runs when me waits: the head of the queue without me.
    Env *queue_head_without_me() {
        for (Env *e : run_queue())
            if (e != me) return e;
        return nullptr;
    }
};

TEST_F(SysIpcSwitchTest, TheWokenReceiverRunsNextAheadOfTheQueue) {
    ASSERT_EQ(send(receiver), 0);
    Env *head = queue_head_without_me();
    ASSERT_NE(head, receiver) << "the receiver went to the back of the queue";
    EXPECT_EQ(wait(), receiver);
    EXPECT_EQ(curenv, receiver);
    EXPECT_EQ(receiver->ipc_value, 7u);
    EXPECT_EQ(receiver->ipc_from, me->id);
    EXPECT_EQ(env_frame(receiver)->regs[REG_V0], 0u) << "its receive returns 0";
    EXPECT_EQ(me->ipc_receiving, 1u);
    EXPECT_EQ(me->status, ENV_STATUS_NOT_RUNNABLE);
}

// The receiver takes over the rest of the sender's slice, not a fresh one of
// its own: two environments passing messages take one slice between them,
// and the queue gets the processor when it ends.
TEST_F(SysIpcSwitchTest, TheReceiverRunsForWhatIsLeftOfTheSendersSlice) {
    for (Env *e : {stranger, other}) {
        env_queue_unlink(&env_sched_list, e);
        e->status = ENV_STATUS_NOT_RUNNABLE;
    }
    me->priority = 3;
    receiver->priority = 5;
    trap(SYS_YIELD); // me alone: a fresh slice of 3 ticks, this one begun
    ASSERT_EQ(sim.resumed, me);
    other->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, other);
    other->priority = 1;

    ASSERT_EQ(send(receiver), 0);
    ASSERT_EQ(wait(), receiver);
    std::vector<Env *> ran;
    for (int tick = 0; tick < 3; tick++) {
        sim_timer_interrupt();
        ran.push_back(sim.resumed);
    }
    EXPECT_EQ(ran, (std::vector<Env *>{receiver, receiver, other}));
}

// The send did not deliver: refused (the target is not waiting) or failed
// before delivery. The one who waits next is whoever the scheduler picks.
TEST_F(SysIpcSwitchTest, ASendThatDeliveredNothingSwitchesToNobody) {
    struct Case {
        const char *what;
        uint32_t to;
        uint32_t srcva;
        int32_t result;
    };
    for (Case c : {Case{"refused: not waiting", other->id, 0, ERR_NOT_RECEIVING},
                   Case{"no such environment", 0x7fffffffu, 0, ERR_BAD_ENV},
                   Case{"page address out of range", receiver->id, USER_VA_TOP, ERR_INVALID}}) {
        SCOPED_TRACE(c.what);
        sim_set_curenv(me);
        if (me->status != ENV_STATUS_RUNNABLE) {
            me->status = ENV_STATUS_RUNNABLE;
            me->ipc_receiving = 0;
            env_queue_append(&env_sched_list, me);
        }
        EXPECT_EQ(trap(SYS_IPC_TRY_SEND, c.to, 1, c.srcva, PTE_VALID), c.result);
        EXPECT_EQ(receiver->ipc_receiving, 1u);
        Env *head = queue_head_without_me();
        EXPECT_EQ(wait(), head);
    }
}

// A page that cannot be found fails the send after the value was delivered:
// the receiver has its message and is runnable, so it is the one that runs.
TEST_F(SysIpcSwitchTest, ASendWhosePageFailsStillWokeTheReceiver) {
    EXPECT_EQ(send(receiver, 9, unmapped_user_page()), ERR_INVALID);
    EXPECT_EQ(receiver->ipc_value, 9u);
    EXPECT_EQ(wait(), receiver);
}

// Whatever runs between the send and the sender's receive (a yield, the
// timer) ends the hand-over: the receive then leaves the choice to the queue.
TEST_F(SysIpcSwitchTest, AnotherSwitchInBetweenCancelsIt) {
    for (bool by_timer : {false, true}) {
        SCOPED_TRACE(by_timer ? "the timer" : "a yield");
        SetUp();
        ASSERT_EQ(send(receiver), 0);
        // A tick cancels it whether or not it ends me's slice.
        if (by_timer)
            sim_timer_interrupt();
        else
            trap(SYS_YIELD);
        sim_set_curenv(me);
        Env *head = queue_head_without_me();
        ASSERT_NE(head, receiver);
        EXPECT_EQ(wait(), head);
    }
}

// Held (made not runnable) after the send, or ended: not run.
TEST_F(SysIpcSwitchTest, AReceiverNoLongerRunnableIsNotRun) {
    ASSERT_EQ(send(receiver), 0);
    ASSERT_EQ(trap(SYS_SET_ENV_STATUS, receiver->id, ENV_STATUS_NOT_RUNNABLE), 0);
    Env *head = queue_head_without_me();
    EXPECT_EQ(wait(), head);

    SetUp();
    ASSERT_EQ(send(receiver), 0);
    ASSERT_EQ(trap(SYS_ENV_DESTROY, receiver->id), 0);
    head = queue_head_without_me();
    EXPECT_EQ(wait(), head);
}

// Only the sender's own receive hands over: another environment that comes
// to wait meanwhile (on the board, that cannot happen without a switch) gets
// the scheduler's choice.
TEST_F(SysIpcSwitchTest, OnlyTheSendersReceiveHandsOver) {
    ASSERT_EQ(send(receiver), 0);
    sim_set_curenv(other);
    trap(SYS_IPC_RECV, 0);
    EXPECT_NE(sim.resumed, receiver);
    EXPECT_EQ(sim.resumed, run_queue().front());
}

// Senders refused by me wait their turn: when me waits, the first of them
// runs next (so that its retry finds me waiting), before the receiver me
// just woke.
TEST_F(SysIpcSwitchTest, SendersInTurnComeBeforeTheWokenReceiver) {
    EXPECT_EQ(trap_as(other, SYS_IPC_TRY_SEND, me->id, 1), ERR_NOT_RECEIVING);
    ASSERT_EQ(send(receiver), 0);
    EXPECT_EQ(wait(), other);
}

} // namespace
