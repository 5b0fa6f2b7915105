// Round-robin scheduling with priority as the time slice.
#include <vector>

#include "abi/syscalls.h"
#include "kernel/core/sched.h"
#include "kernel_test_env.h"

// Drives the scheduler through simulated traps and timer interrupts, then checks which environment
// the simulator resumed. Each test starts with a current and b queued as runnable, so a yield from
// a reaches b. Tests that take an environment out of play unlink it from env_sched_list and also
// change its status, keeping the two in step.
struct SchedTest : KernelTest {
    Env *a, *b;
    void SetUp() override {
        KernelTest::SetUp();
        a = make_current_env();
        b = make_env();
        b->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, b);
    }
};

TEST_F(SchedTest, YieldRunsTheNextEnvironmentAndSavesTheCaller) {
    trap(SYS_YIELD);
    EXPECT_EQ(sim.resumed, b);
    EXPECT_EQ(curenv, b);
    // The yielding environment resumes after its trap instruction.
    EXPECT_EQ(env_frame(a)->cp0_epc, TRAP_PC + 4);
    // The system call number was passed in a0, so finding it here shows that a's registers were
    // saved at the switch.
    EXPECT_EQ(env_frame(a)->regs[REG_A0], SYS_YIELD);
    trap(SYS_YIELD);
    EXPECT_EQ(sim.resumed, a);
}

TEST_F(SchedTest, YieldAloneResumesTheCaller) {
    env_queue_unlink(&env_sched_list, b);
    b->status = ENV_STATUS_NOT_RUNNABLE;
    trap(SYS_YIELD);
    EXPECT_EQ(sim.resumed, a);
    EXPECT_EQ(frame().cp0_epc, TRAP_PC + 4);
}

TEST_F(SchedTest, PriorityIsTheNumberOfTicksInARow) {
    a->priority = 3;
    b->priority = 1;
    trap(SYS_YIELD); // b runs now, for one tick
    std::vector<Env *> ran;
    // The first tick uses up b's single-tick slice, so a is resumed on ticks 0 to 2 and b again on
    // tick 3.
    for (int tick = 0; tick < 8; tick++) {
        sim_timer_interrupt();
        ran.push_back(sim.resumed);
    }
    EXPECT_EQ(ran, (std::vector<Env *>{a, a, a, b, a, a, a, b}));
}

TEST_F(SchedTest, NoRunnableEnvironmentHaltsTheKernel) {
    env_queue_unlink(&env_sched_list, b);
    env_queue_unlink(&env_sched_list, a);
    a->status = b->status = ENV_STATUS_NOT_RUNNABLE;
    trap(SYS_YIELD);
    EXPECT_TRUE(sim.halted);
    EXPECT_NE(sim.console_out.find("no runnable environment"), std::string::npos);
}

namespace {
Env *idle_wakes; // what the idle hook makes runnable
void wake_one() {
    if (!idle_wakes) return;
    idle_wakes->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, idle_wakes);
    // Cleared so that a further call returns early instead of appending the same environment
    // twice.
    idle_wakes = nullptr;
}
} // namespace

TEST_F(SchedTest, IdleHookMayStartMoreWorkBeforeTheKernelGivesUp) {
    env_queue_unlink(&env_sched_list, b);
    b->status = ENV_STATUS_NOT_RUNNABLE;
    idle_wakes = b;
    sched_idle_hook = wake_one;
    // Environment id 0 means the caller; with b already unlinked, this empties the queue.
    trap(SYS_SET_ENV_STATUS, 0, ENV_STATUS_NOT_RUNNABLE); // the caller stops running
    // The hook is global and would otherwise stay set for later tests.
    sched_idle_hook = nullptr;
    EXPECT_FALSE(sim.halted);
    EXPECT_EQ(sim.resumed, b);
}
