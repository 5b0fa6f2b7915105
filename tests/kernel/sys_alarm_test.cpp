// Alarms: the message from no environment a number of timer ticks after
// sys_set_alarm, to a receiver that waits or at its next receive, never in
// place of a message it has not read; replaced, cancelled, and gone with the
// environment.
#include <algorithm>

#include "abi/pte.h"
#include "kernel/core/mailbox.h"
#include "syscall_test_support.h"

namespace {

constexpr uint32_t MESSAGE = 0x5eed;

struct SysAlarmTest : SyscallTest {
    Env *sleeper = nullptr;

    void SetUp() override {
        SyscallTest::SetUp();
        sleeper = runnable_env();
    }

    int32_t set_alarm(Env *e, uint32_t ms) { return trap_as(e, SYS_SET_ALARM, ms); }
    // e calls sys_ipc_recv; true when it returned at once (a message waited).
    bool receive(Env *e) {
        int resumes = sim.resume_count;
        EXPECT_EQ(trap_as(e, SYS_IPC_RECV, 0), 0);
        return sim.resume_count == resumes;
    }
    // Timer interrupts while `me` runs.
    void tick(uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            sim_set_curenv(me);
            sim_timer_interrupt();
        }
        sim_set_curenv(me);
    }
    bool waiting(const Env *e) {
        return e->ipc_receiving == 1 && e->status == ENV_STATUS_NOT_RUNNABLE;
    }
    static bool holds_alarm(const Env *e) {
        return e->ipc_value == IPC_VALUE_ALARM && e->ipc_from == 0 && e->ipc_perm == PTE_VALID &&
               !(e->flags & ENV_FLAG_IPC_PAGE);
    }
};

// Due at the first tick at least the time asked for after the call: the
// ticks it covers, and one for the part of the current tick gone by.
TEST_F(SysAlarmTest, AWaitingReceiverWakesAtTheTickTheAlarmIsDue) {
    struct Row {
        uint32_t ms, ticks;
    } rows[] = {{1, 2}, {2, 3}, {5, 5}, {6, 6}, {100, 81}, {1000, 801}};
    for (const Row &r : rows) {
        ASSERT_EQ(set_alarm(sleeper, r.ms), 0) << r.ms;
        receive(sleeper);
        sleeper->flags |= ENV_FLAG_IPC_PAGE; // as if its last message brought a page
        tick(r.ticks - 1);
        EXPECT_TRUE(waiting(sleeper)) << r.ms << " ms";
        tick(1);
        EXPECT_EQ(sleeper->ipc_receiving, 0u) << r.ms << " ms";
        EXPECT_EQ(sleeper->status, ENV_STATUS_RUNNABLE) << r.ms << " ms";
        EXPECT_TRUE(holds_alarm(sleeper)) << r.ms << " ms";
        EXPECT_EQ(env_frame(sleeper)->regs[REG_V0], 0u) << r.ms << " ms";
        std::vector<Env *> queue = run_queue();
        EXPECT_EQ(std::count(queue.begin(), queue.end(), sleeper), 1) << r.ms << " ms";
    }
}

// An alarm that goes off while its environment does not wait leaves its
// mailbox alone (it may hold a message not yet read): the next receive
// returns at once with the alarm, and the one after waits.
TEST_F(SysAlarmTest, AnAlarmMissedWaitsForTheNextReceive) {
    ASSERT_EQ(set_alarm(sleeper, 5), 0);
    receive(sleeper);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, sleeper->id, MESSAGE, 0, 0), 0);
    tick(5);
    EXPECT_EQ(sleeper->ipc_value, MESSAGE);
    EXPECT_EQ(sleeper->ipc_from, me->id);
    EXPECT_TRUE(receive(sleeper));
    EXPECT_TRUE(holds_alarm(sleeper));
    EXPECT_EQ(sleeper->ipc_receiving, 0u);
    EXPECT_FALSE(receive(sleeper));
    EXPECT_TRUE(waiting(sleeper));
    tick(1000);
    EXPECT_TRUE(waiting(sleeper)) << "an alarm goes off once";
}

// A message that comes first is delivered as usual, and the alarm still
// comes after it.
TEST_F(SysAlarmTest, AMessageBeforeTheAlarmIsDeliveredNormally) {
    ASSERT_EQ(set_alarm(sleeper, 100), 0);
    receive(sleeper);
    tick(10);
    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, sleeper->id, MESSAGE, 0, 0), 0);
    EXPECT_EQ(sleeper->ipc_value, MESSAGE);
    EXPECT_EQ(sleeper->ipc_from, me->id);
    EXPECT_FALSE(receive(sleeper));
    tick(70);
    EXPECT_TRUE(waiting(sleeper));
    tick(1);
    EXPECT_TRUE(holds_alarm(sleeper));
    EXPECT_EQ(sleeper->status, ENV_STATUS_RUNNABLE);
}

// A new call replaces the alarm, sooner or later; 0 cancels it, one that
// went off unreceived too; a time too large is refused and changes nothing.
TEST_F(SysAlarmTest, ANewCallReplacesTheAlarmAndZeroCancelsIt) {
    ASSERT_EQ(set_alarm(sleeper, 100), 0);
    ASSERT_EQ(set_alarm(sleeper, 5), 0);
    receive(sleeper);
    tick(5);
    EXPECT_TRUE(holds_alarm(sleeper)) << "sooner";
    receive(sleeper);
    tick(200);
    EXPECT_TRUE(waiting(sleeper)) << "the one replaced does not go off";

    ASSERT_EQ(trap(SYS_IPC_TRY_SEND, sleeper->id, MESSAGE, 0, 0), 0);
    ASSERT_EQ(set_alarm(sleeper, 5), 0);
    ASSERT_EQ(set_alarm(sleeper, 10), 0); // 9 ticks
    tick(5);
    EXPECT_FALSE(receive(sleeper)) << "later: nothing at the first time";
    tick(3);
    EXPECT_TRUE(waiting(sleeper));
    tick(1);
    EXPECT_TRUE(holds_alarm(sleeper));

    for (uint32_t missed : {0u, 1u}) {
        EXPECT_EQ(sleeper->ipc_receiving, 0u);
        ASSERT_EQ(set_alarm(sleeper, 5), 0);
        tick(missed ? 5 : 2); // gone off, unreceived, or not yet
        ASSERT_EQ(set_alarm(sleeper, 0), 0);
        EXPECT_FALSE(receive(sleeper)) << missed;
        tick(200);
        EXPECT_TRUE(waiting(sleeper)) << missed;
        ASSERT_EQ(trap(SYS_IPC_TRY_SEND, sleeper->id, MESSAGE, 0, 0), 0);
    }

    ASSERT_EQ(set_alarm(sleeper, 5), 0);
    for (uint32_t ms : {ALARM_MS_MAX + 1, 0xffffffffu})
        EXPECT_EQ(set_alarm(sleeper, ms), ERR_INVALID) << ms;
    EXPECT_EQ(set_alarm(me, ALARM_MS_MAX), 0);
    receive(sleeper);
    tick(5);
    EXPECT_TRUE(holds_alarm(sleeper)) << "the alarm before the refused calls stands";
}

// Alarms go off in the order they are due, however they were set, each at
// its own tick; one of an environment that ended goes off for nobody, not
// for the next environment in its slot, and the others keep their times.
TEST_F(SysAlarmTest, AlarmsGoOffInOrderAndEndWithTheirEnvironment) {
    Env *a = sleeper, *b = runnable_env(), *c = runnable_env(), *gone = runnable_env();
    struct Row {
        Env *e;
        uint32_t ms, ticks;
    } rows[] = {{a, 15, 13}, {b, 5, 5}, {gone, 10, 9}, {c, 10, 9}};
    for (const Row &r : rows) ASSERT_EQ(set_alarm(r.e, r.ms), 0);
    uint32_t slot = envx(gone->id);
    trap_as(gone, SYS_ENV_EXIT, 0, 0);
    ASSERT_EQ(gone->status, ENV_STATUS_FREE);
    Env *successor = nullptr;
    ASSERT_EQ(env_alloc_in_slot(&successor, 0, slot), 0);
    successor->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, successor);
    for (Env *e : {a, b, c, successor}) receive(e);

    for (uint32_t t = 1; t <= 13; t++) {
        tick(1);
        for (const Row &r : rows) {
            if (r.e == gone) continue;
            EXPECT_EQ(waiting(r.e), t < r.ticks) << "tick " << t << ", alarm of " << r.ms;
        }
        EXPECT_TRUE(waiting(successor)) << "tick " << t;
    }
}

} // namespace
