// The restartable server (the file server on the board): however it ends, the
// kernel tells whoever waits for its answer and starts it again, whatever
// environment is current and however little memory is left; one that dies
// before every request is given up.
#include <functional>

#include "abi/pte.h"
#include "kernel/core/mailbox.h"
#include "syscall_test_support.h"

namespace {

constexpr uint32_t SERVER_PAGES = 4; // what starting it maps, as the loader would
constexpr uint32_t SERVER_VA = 0x00400000;
constexpr uint32_t HOG_VA = 0x10000000;

int restarts;
void restart_server();

// Stands in for the boot code: a new server in its slot, runnable, holding a
// few fresh pages, to be started again when it ends.
void start_server() {
    Env *e;
    if (env_alloc_in_slot(&e, 0, FILE_SERVER_ENV_SLOT) != 0) return;
    for (uint32_t i = 0; i < SERVER_PAGES; i++) {
        Page *pp;
        if (page_alloc(&pp) != 0) return;
        if (page_insert(e->page_dir, e->asid, pp, SERVER_VA + i * PAGE_SIZE, PTE_DIRTY) != 0)
            return;
    }
    e->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, e);
    env_set_restartable(e, "srv", restart_server);
}

void restart_server() {
    restarts++;
    start_server();
}

struct EnvRestartTest : KernelTest {
    Env *keeper = nullptr; // always runnable: schedule() always has someone

    void SetUp() override {
        KernelTest::SetUp();
        restarts = 0;
        start_server();
        ASSERT_EQ(server()->status, ENV_STATUS_RUNNABLE);
        keeper = make_current_env();
    }

    Env *server() { return &envs[FILE_SERVER_ENV_SLOT]; }

    int32_t trap_as(Env *e, uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        sim_set_curenv(e);
        return trap(number, a1, a2, a3);
    }
    Env *runnable_env(uint32_t parent_id = 0) {
        Env *e = make_env(parent_id);
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
        return e;
    }
    void wait_for_message(Env *e) { trap_as(e, SYS_IPC_RECV, 0); }
    // e sends a request to `to`, which waits for one, and waits for the answer.
    void request(Env *e, Env *to) {
        wait_for_message(to);
        ASSERT_EQ(trap_as(e, SYS_IPC_TRY_SEND, to->id, 1), 0);
        wait_for_message(e);
    }
    bool queued(const Env *e) {
        for (const Env *q = env_sched_list.first; q; q = q->sched_link.next)
            if (q == e) return true;
        return false;
    }
};

// Exit, a fault, or an end by a program granted kernel mode: each time the
// client waiting for an answer is woken with ERR_PEER_ENDED from the server
// that ended, no page, and a new server takes slot 1. A client that sent to
// it earlier but to someone else since, and one that never sent to it, wait on.
TEST_F(EnvRestartTest, HoweverTheServerEndsItsWaitingClientIsToldAndItStartsAgain) {
    keeper->flags |= ENV_FLAG_KERNEL_MODE;
    struct Row {
        const char *how;
        int32_t code;
        std::function<void(Env *)> end;
    } rows[] = {
        {"exit", 7, [&](Env *s) { trap_as(s, SYS_ENV_EXIT, 0, 7); }},
        {"fault", EXIT_CODE_FAULT,
         [&](Env *s) { trap_as(s, SYS_SET_ENV_VAR, 0, unmapped_user_page(), uva("v")); }},
        {"destroy", EXIT_CODE_DESTROYED,
         [&](Env *s) { EXPECT_EQ(trap_as(keeper, SYS_ENV_DESTROY, s->id), 0); }},
    };
    for (const Row &r : rows) {
        Env *old = server();
        uint32_t old_id = old->id;
        Env *moved_on = runnable_env(), *elsewhere = runnable_env(), *client = runnable_env();
        Env *never_sent = runnable_env();
        request(moved_on, old);
        request(moved_on, elsewhere);
        wait_for_message(never_sent);
        request(client, old);
        client->flags |= ENV_FLAG_IPC_PAGE; // as if its last message brought a page
        sim.console_out.clear();
        int before = restarts;

        r.end(old);
        EXPECT_EQ(client->ipc_receiving, 0u) << r.how;
        EXPECT_EQ(client->status, ENV_STATUS_RUNNABLE) << r.how;
        EXPECT_TRUE(queued(client)) << r.how;
        EXPECT_EQ(client->ipc_value, static_cast<uint32_t>(ERR_PEER_ENDED)) << r.how;
        EXPECT_EQ(client->ipc_from, old_id) << r.how;
        EXPECT_EQ(client->ipc_perm, PTE_VALID) << r.how;
        EXPECT_FALSE(client->flags & ENV_FLAG_IPC_PAGE) << r.how;
        for (Env *e : {moved_on, never_sent}) {
            EXPECT_EQ(e->ipc_receiving, 1u) << r.how;
            EXPECT_EQ(e->status, ENV_STATUS_NOT_RUNNABLE) << r.how;
        }
        EXPECT_EQ(restarts, before + 1) << r.how;
        EXPECT_EQ(server()->status, ENV_STATUS_RUNNABLE) << r.how;
        EXPECT_NE(server()->id, old_id) << r.how;
        EXPECT_NE(sim.console_out.find("mipsos: srv ended (code " + std::to_string(r.code) +
                                       "), starting it again\n"),
                  std::string::npos)
            << r.how << ": " << sim.console_out;
    }
}

// A client whose request went through but that had not yet come to wait when
// the server ended: its next receive returns at once with the notice, and the
// one after that waits as usual.
TEST_F(EnvRestartTest, AClientThatHadNotYetComeToWaitFindsTheNoticeAtItsReceive) {
    Env *old = server();
    uint32_t old_id = old->id;
    Env *client = runnable_env();
    wait_for_message(old);
    ASSERT_EQ(trap_as(client, SYS_IPC_TRY_SEND, old_id, 1), 0);
    trap_as(old, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(client->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(client->ipc_value, static_cast<uint32_t>(ERR_PEER_ENDED));
    EXPECT_EQ(client->ipc_from, old_id);

    EXPECT_EQ(trap_as(client, SYS_IPC_RECV, 0), 0);
    EXPECT_EQ(client->ipc_receiving, 0u);
    EXPECT_EQ(client->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(client->ipc_value, static_cast<uint32_t>(ERR_PEER_ENDED));

    wait_for_message(client);
    EXPECT_EQ(client->ipc_receiving, 1u);
    EXPECT_EQ(client->status, ENV_STATUS_NOT_RUNNABLE);
}

TEST_F(EnvRestartTest, OnlyTheRestartableServerEndingWakesItsClients) {
    Env *other_server = runnable_env();
    Env *client = runnable_env();
    request(client, other_server);
    trap_as(other_server, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(client->ipc_receiving, 1u);
    EXPECT_EQ(client->status, ENV_STATUS_NOT_RUNNABLE);
    EXPECT_EQ(restarts, 0);
}

// A server that dies before it gets a request (while starting) would be
// started for ever: after RESTARTS_IN_A_ROW_MAX such ends in a row it is left
// ended. One that got a request starts the count again.
TEST_F(EnvRestartTest, AServerThatDiesBeforeEveryRequestIsGivenUp) {
    auto end_unserved = [&](int times) {
        for (int i = 0; i < times; i++) trap_as(server(), SYS_ENV_EXIT, 0, 1);
    };
    end_unserved(RESTARTS_IN_A_ROW_MAX);
    EXPECT_EQ(restarts, static_cast<int>(RESTARTS_IN_A_ROW_MAX));
    Env *client = runnable_env();
    request(client, server());
    trap_as(server(), SYS_ENV_EXIT, 0, 1);
    end_unserved(RESTARTS_IN_A_ROW_MAX);
    EXPECT_EQ(restarts, static_cast<int>(2 * RESTARTS_IN_A_ROW_MAX + 1));
    ASSERT_EQ(server()->status, ENV_STATUS_RUNNABLE);
    sim.console_out.clear();

    end_unserved(1);
    EXPECT_EQ(restarts, static_cast<int>(2 * RESTARTS_IN_A_ROW_MAX + 1));
    EXPECT_EQ(server()->status, ENV_STATUS_FREE);
    EXPECT_NE(sim.console_out.find("mipsos: srv ended (code 1), " +
                                   std::to_string(RESTARTS_IN_A_ROW_MAX + 1) +
                                   " times in a row before a request: not starting it again\n"),
              std::string::npos)
        << sim.console_out;
}

// An alarm comes from no environment: a server that only ever had alarms
// dies before every request, and one that had a request before its alarm
// was served all the same.
TEST_F(EnvRestartTest, AnAlarmIsNotARequestYetDoesNotHideOne) {
    auto alarm_then_end = [&](bool requested) {
        if (requested) request(runnable_env(), server());
        ASSERT_EQ(trap_as(server(), SYS_SET_ALARM, 1), 0);
        wait_for_message(server());
        for (uint32_t t = 0; t < alarm_ticks(1); t++) alarm_tick();
        ASSERT_EQ(server()->ipc_value, IPC_VALUE_ALARM);
        trap_as(server(), SYS_ENV_EXIT, 0, 1);
    };
    for (uint32_t i = 0; i <= RESTARTS_IN_A_ROW_MAX; i++) alarm_then_end(true);
    EXPECT_EQ(restarts, static_cast<int>(RESTARTS_IN_A_ROW_MAX + 1));
    for (uint32_t i = 0; i < RESTARTS_IN_A_ROW_MAX; i++) alarm_then_end(false);
    EXPECT_EQ(restarts, static_cast<int>(2 * RESTARTS_IN_A_ROW_MAX + 1));
    ASSERT_EQ(server()->status, ENV_STATUS_RUNNABLE);
    alarm_then_end(false);
    EXPECT_EQ(server()->status, ENV_STATUS_FREE);
}

// The kernel starts the server for itself: not limited by the environment
// that happens to be current, even one at the reserve (and which stays
// limited afterwards).
TEST_F(EnvRestartTest, TheServerStartsAgainWhateverEnvironmentIsCurrent) {
    Env *limited = keeper;
    for (uint32_t rank = 0; rank < ENV_RANK_LIMITED; rank++) {
        int32_t id = trap_as(limited, SYS_EXOFORK);
        ASSERT_GT(id, 0);
        limited = &envs[envx(static_cast<uint32_t>(id))];
        limited->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, limited);
    }
    uint32_t va = HOG_VA;
    while (trap_as(limited, SYS_MEM_ALLOC, 0, va, PTE_DIRTY) == 0) va += PAGE_SIZE;
    ASSERT_EQ(page_free_count(), RESERVED_PAGES);
    // The ended server's pages (its directory, a table and SERVER_PAGES) come
    // back before it starts again: as many are taken from the reserve first.
    sim_set_curenv(keeper);
    for (uint32_t i = 0; i < SERVER_PAGES + 2; i++) {
        Page *pp;
        ASSERT_EQ(page_alloc(&pp), 0);
    }

    sim_set_curenv(limited);
    env_destroy(server());
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(server()->status, ENV_STATUS_RUNNABLE);
    EXPECT_EQ(trap_as(limited, SYS_MEM_ALLOC, 0, va, PTE_DIRTY), ERR_NO_MEM);
}

} // namespace
