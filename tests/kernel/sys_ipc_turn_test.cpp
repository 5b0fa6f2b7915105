// Sends served in turn: the senders a receiver refused (it was not waiting)
// are remembered in the order they came, and when it comes to wait the first
// still trying runs next, so that its retry finds it waiting. The calls'
// results stay as they were: a send never blocks.
#include <algorithm>

#include "syscall_test_support.h"

namespace {

struct SysIpcTurnTest : SyscallTest {
    Env *server = nullptr;
    Env *a = nullptr, *b = nullptr, *c = nullptr;

    void SetUp() override {
        SyscallTest::SetUp();
        server = runnable_env();
        a = runnable_env();
        b = runnable_env();
        c = runnable_env();
    }

    int32_t send(Env *from, Env *to, uint32_t value = 1) {
        return trap_as(from, SYS_IPC_TRY_SEND, to->id, value);
    }
    // e comes to wait; the environment the scheduler runs next.
    Env *receive(Env *e) {
        trap_as(e, SYS_IPC_RECV, 0);
        return sim.resumed;
    }
    // The server takes one request: it waits, whoever runs next retries (as
    // the runtime's send loop does), and the server has the message.
    Env *serve_next(Env *to = nullptr) {
        Env *next = receive(server);
        EXPECT_EQ(send(to ? to : next, server), 0);
        return next;
    }
};

// Refused in the order b, a, c (a's retry keeps its place): served in that
// order, each one run first; then the run queue is left as it was.
TEST_F(SysIpcTurnTest, RefusedSendersRunFirstInTheOrderTheyCame) {
    EXPECT_EQ(send(b, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(send(c, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(server->ipc_receiving, 0u) << "the refusals changed nothing of the server";
    EXPECT_EQ(a->last_send_to, server->id | ENV_SEND_WAITING);

    for (Env *expected : {b, a, c}) {
        Env *next = receive(server);
        EXPECT_EQ(next, expected);
        EXPECT_EQ(run_queue().front(), expected);
        ASSERT_EQ(send(next, server), 0);
        EXPECT_EQ(next->last_send_to, server->id) << "a send that went through";
    }
    std::vector<Env *> queue = run_queue();
    queue.erase(std::find(queue.begin(), queue.end(), server));
    receive(server);
    EXPECT_EQ(run_queue(), queue) << "nobody waits: the order is the round robin's";
}

// The fifth of sixteen refused comes fifth whatever the round robin does:
// it never waits behind more senders than came before it.
TEST_F(SysIpcTurnTest, ASenderWaitsBehindOnlyThoseBeforeIt) {
    std::vector<Env *> senders;
    for (int i = 0; i < 16; i++) senders.push_back(runnable_env());
    for (Env *s : senders) EXPECT_EQ(send(s, server), ERR_NOT_RECEIVING);
    for (Env *expected : senders) {
        // Everybody else tries again meanwhile, in the round robin's order.
        for (Env *s : senders)
            if (s != expected && s->last_send_to & ENV_SEND_WAITING) send(s, server);
        EXPECT_EQ(serve_next(), expected);
    }
}

// Senders leave the queue when they end, when they send elsewhere, when they
// got through without their turn, and when they are no longer runnable.
TEST_F(SysIpcTurnTest, SendersThatNoLongerTryLeaveTheQueue) {
    Env *other = runnable_env();
    Env *lucky = runnable_env();
    for (Env *s : {a, b, c, other, lucky}) EXPECT_EQ(send(s, server), ERR_NOT_RECEIVING);
    trap_as(a, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(send(b, other), ERR_NOT_RECEIVING); // b now waits for another
    c->status = ENV_STATUS_NOT_RUNNABLE;          // held
    env_queue_unlink(&env_sched_list, c);

    // The first still trying runs next: other. lucky gets through before it.
    EXPECT_EQ(receive(server), other);
    EXPECT_EQ(c->last_send_to, 0u) << "a held sender lost its turn";
    ASSERT_EQ(send(lucky, server), 0);
    ASSERT_EQ(send(other, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(serve_next(), other) << "one promoted but beaten to it keeps the first place";

    std::vector<Env *> queue = run_queue();
    queue.erase(std::find(queue.begin(), queue.end(), server));
    receive(server);
    EXPECT_EQ(run_queue(), queue) << "lucky, served, no longer waits for its turn";
    EXPECT_EQ(receive(other), b) << "b waits for its new receiver";
}

// A sender promoted that does not send keeps the first place once, not for
// ever: the one behind it comes next.
TEST_F(SysIpcTurnTest, ASenderThatNeverTakesItsTurnCannotHoldTheFirstPlace) {
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(send(b, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(receive(server), a);
    ASSERT_EQ(send(c, server), 0); // a lets its turn go by
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(serve_next(c), a) << "once beaten to it, still first";
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING); // a new turn: behind b
    EXPECT_EQ(receive(server), b);
    ASSERT_EQ(send(c, server), 0);
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(send(b, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(serve_next(c), b);
    EXPECT_EQ(serve_next(), a);
}

// A receiver that ends: those waiting for it forget it, and their next try
// elsewhere starts a fresh turn.
TEST_F(SysIpcTurnTest, SendersForgetAReceiverThatEnds) {
    EXPECT_EQ(send(a, server), ERR_NOT_RECEIVING);
    EXPECT_EQ(send(b, server), ERR_NOT_RECEIVING);
    trap_as(server, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(a->last_send_to, 0u);
    EXPECT_EQ(b->last_send_to, 0u);
    EXPECT_EQ(send(b, c), ERR_NOT_RECEIVING);
    EXPECT_EQ(receive(c), b);
}

} // namespace
