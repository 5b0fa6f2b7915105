// Environment lifecycle calls: ending, the low-level fork, run status and the
// run queue, saved registers set from user memory.
#include <string>

#include "syscall_test_support.h"

using SysEnvTest = SyscallTest;

TEST_F(SysEnvTest, DestroyEndsAChildAndTakesItOffTheQueue) {
    child->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, child);
    uint32_t id = child->id;
    EXPECT_EQ(trap(SYS_ENV_DESTROY, id), 0);
    // Its parent lives: a zombie with its id and how it ended, nothing more.
    EXPECT_EQ(child->status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(child->id, id);
    EXPECT_EQ(child->exit_code, EXIT_CODE_DESTROYED);
    EXPECT_EQ(child->page_dir, nullptr);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{me, stranger}));
    Env *out;
    EXPECT_EQ(envid2env(id, &out, 0), ERR_BAD_ENV);
}

TEST_F(SysEnvTest, DestroyOfOneselfResumesAnotherEnvironment) {
    EXPECT_EQ(trap(SYS_ENV_DESTROY, 0), 0);
    EXPECT_EQ(me->status, ENV_STATUS_FREE);
    EXPECT_EQ(sim.resumed, stranger);
    EXPECT_EQ(curenv, stranger);
}

// The exit line is routine: in the kernel log, on the console only when the
// boot command line said "verbose".
TEST_F(SysEnvTest, ExitLogsTheExitLineAndEndsTheEnvironment) {
    Env *second = make_env(me->id);
    ASSERT_EQ(trap(SYS_ENV_EXIT, child->id, static_cast<uint32_t>(-7)), 0);
    char line[64];
    snprintf(line, sizeof line, "[%08x] env %08x exit, code:-7\n", me->id, child->id);
    EXPECT_EQ(sim.console_out, "");
    char logged[128] = {};
    uint32_t offset = 0;
    klog_copy(&offset, logged, sizeof logged - 1);
    EXPECT_STREQ(logged, line);
    EXPECT_EQ(child->status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(child->exit_code, -7);

    klog_verbose = true;
    ASSERT_EQ(trap(SYS_ENV_EXIT, second->id, 3), 0);
    snprintf(line, sizeof line, "[%08x] env %08x exit, code:3\n", me->id, second->id);
    EXPECT_EQ(sim.console_out, line);
}

TEST_F(SysEnvTest, RefusedEnvironmentIsReportedAndLeftAlone) {
    struct Row {
        const char *what;
        uint32_t number, a1, a2;
    } rows[] = {
        {"destroy", SYS_ENV_DESTROY, stranger->id, 0},
        {"exit", SYS_ENV_EXIT, stranger->id, 3},
        {"write-fault entry", SYS_SET_TLB_MOD_ENTRY, stranger->id, 0x00400800},
        {"status", SYS_SET_ENV_STATUS, stranger->id, ENV_STATUS_NOT_RUNNABLE},
        {"status of an id no one holds", SYS_SET_ENV_STATUS, (9u << (LOG2_NENV + 1)) | 100,
         ENV_STATUS_RUNNABLE},
    };
    for (const Row &r : rows) {
        auto before = bytes_of(*stranger);
        auto queue = run_queue();
        EXPECT_EQ(trap(r.number, r.a1, r.a2), ERR_BAD_ENV) << r.what;
        EXPECT_EQ(bytes_of(*stranger), before) << r.what;
        EXPECT_EQ(run_queue(), queue) << r.what;
    }
    EXPECT_EQ(sim.console_out, "");
}

TEST_F(SysEnvTest, SetTlbModEntryStoresTheEntry) {
    EXPECT_EQ(trap(SYS_SET_TLB_MOD_ENTRY, child->id, 0x00401234), 0);
    EXPECT_EQ(child->tlb_mod_entry, 0x00401234u);
    EXPECT_EQ(trap(SYS_SET_TLB_MOD_ENTRY, 0, 0x00405678), 0);
    EXPECT_EQ(me->tlb_mod_entry, 0x00405678u);
}

TEST_F(SysEnvTest, ExoforkChildCopiesRegistersPriorityDirectoryAndVariables) {
    me->priority = 7;
    strcpy(me->dir, "/home/work");
    me->var_count = 2;
    me->vars[0] = EnvVar{"PATH", "/bin", 0};
    me->vars[1] = EnvVar{"x", "1", 2};
    me->vars[2] = EnvVar{"stale", "slot", 1}; // beyond var_count: not copied

    TrapFrame regs = trap_frame(SYS_EXOFORK);
    for (int i = 8; i < 32; i++) {
        if (i != REG_SP) regs.regs[i] = 0x1000 + i;
    }
    regs.hi = 0xabcd;
    sim_trap(regs);
    int32_t id = static_cast<int32_t>(frame().regs[REG_V0]);
    ASSERT_GT(id, 0);
    Env *kid;
    ASSERT_EQ(envid2env(static_cast<uint32_t>(id), &kid, 1), 0);

    TrapFrame expected = regs;
    expected.cp0_epc = TRAP_PC + 4; // past the trap, as the parent resumes
    expected.regs[REG_V0] = 0;      // the child's result
    EXPECT_EQ(bytes_of(*env_frame(kid)), bytes_of(expected));
    EXPECT_EQ(kid->status, ENV_STATUS_NOT_RUNNABLE);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{me, stranger}));
    EXPECT_EQ(kid->priority, 7u);
    EXPECT_STREQ(kid->dir, "/home/work");
    ASSERT_EQ(kid->var_count, 2);
    EXPECT_EQ(bytes_of(kid->vars[0]), bytes_of(me->vars[0]));
    EXPECT_EQ(bytes_of(kid->vars[1]), bytes_of(me->vars[1]));
    EXPECT_EQ(kid->vars[2].name[0], '\0');
    EXPECT_EQ(frame().cp0_epc, TRAP_PC + 4);
}

// Rights come from the boot line alone: a child made by exofork has none of
// its parent's, nor any other flag of it.
TEST_F(SysEnvTest, ExoforkChildHoldsNoRight) {
    me->flags |= ENV_FLAG_DEVICES | ENV_FLAG_KERNEL_MODE;
    int32_t id = trap(SYS_EXOFORK);
    ASSERT_GT(id, 0);
    EXPECT_EQ(envs[envx(static_cast<uint32_t>(id))].flags, 0u);
}

TEST_F(SysEnvTest, ExoforkPassesOnTheAllocatorsError) {
    Env *e;
    while (env_alloc(&e, 0) == 0) {
    }
    auto before = bytes_of(*me);
    EXPECT_EQ(trap(SYS_EXOFORK), ERR_NO_FREE_ENV);
    EXPECT_EQ(bytes_of(*me), before);
}

TEST_F(SysEnvTest, SetEnvStatusRefusesBadStatusesBeforeTheLookup) {
    for (uint32_t status : {0u, 3u, 0xffffffffu}) {
        auto queue = run_queue();
        EXPECT_EQ(trap(SYS_SET_ENV_STATUS, 0xdead0000, status), ERR_INVALID) << status;
        EXPECT_EQ(trap(SYS_SET_ENV_STATUS, child->id, status), ERR_INVALID) << status;
        EXPECT_EQ(child->status, ENV_STATUS_NOT_RUNNABLE);
        EXPECT_EQ(run_queue(), queue);
    }
}

TEST_F(SysEnvTest, SetEnvStatusKeepsTheQueueInStepWithTheStatus) {
    struct Step {
        uint32_t status;
        std::vector<Env *> queue; // filled below: the cast is set up in SetUp
    };
    std::vector<Step> steps = {
        {ENV_STATUS_NOT_RUNNABLE, {me, stranger}},    // already 2: queue untouched
        {ENV_STATUS_RUNNABLE, {me, stranger, child}}, // appended at the tail
        {ENV_STATUS_RUNNABLE, {me, stranger, child}}, // already 1: not appended twice
        {ENV_STATUS_NOT_RUNNABLE, {me, stranger}},    // unlinked
        {ENV_STATUS_RUNNABLE, {me, stranger, child}},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(trap(SYS_SET_ENV_STATUS, child->id, s.status), 0);
        EXPECT_EQ(child->status, s.status);
        EXPECT_EQ(run_queue(), s.queue) << "after status " << s.status;
        EXPECT_EQ(env_sched_list.last, &run_queue().back()->sched_link.next);
    }
}

TEST_F(SysEnvTest, NotRunnableCallerGivesUpTheProcessorAndResumesUnchanged) {
    TrapFrame regs = trap_frame(SYS_SET_ENV_STATUS, 0, ENV_STATUS_NOT_RUNNABLE);
    regs.regs[REG_V0] = 0x5a5a; // what the trap left in register 2
    sim_trap(regs);
    EXPECT_EQ(sim.resumed, stranger); // never returned through the dispatcher
    EXPECT_EQ(me->status, ENV_STATUS_NOT_RUNNABLE);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{stranger}));
    // When it runs again it resumes after its trap with register 2 untouched.
    EXPECT_EQ(env_frame(me)->cp0_epc, TRAP_PC + 4);
    EXPECT_EQ(env_frame(me)->regs[REG_V0], 0x5a5au);
}

TEST_F(SysEnvTest, RunnableCallerYieldsToTheNextInLine) {
    sim_trap(trap_frame(SYS_SET_ENV_STATUS, 0, ENV_STATUS_RUNNABLE));
    EXPECT_EQ(sim.resumed, stranger);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{stranger, me}));
}

// A TrapFrame in test memory at va (which must be mapped), marked by seed.
TrapFrame *frame_at(uint8_t *where, uint32_t seed) {
    auto *tf = reinterpret_cast<TrapFrame *>(where);
    for (int i = 0; i < 32; i++) tf->regs[i] = seed + i;
    tf->cp0_status = 0; // kernel mode, interrupts off
    tf->hi = seed + 100;
    tf->lo = seed + 101;
    tf->cp0_badvaddr = seed + 102;
    tf->cp0_cause = seed + 103;
    tf->cp0_epc = 0x00400400;
    return tf;
}

TEST_F(SysEnvTest, SetTrapframeBoundsOfTheFrameAddress) {
    uint8_t *top = top_page();
    ASSERT_NE(top, nullptr);
    const uint32_t last_fit = USER_VA_TOP - sizeof(TrapFrame);
    frame_at(top + PAGE_SIZE - sizeof(TrapFrame), 0x100);
    struct Row {
        uint32_t tf;
        int32_t expected;
    } rows[] = {
        {last_fit, 0},
        {last_fit + 1, ERR_INVALID},
        {USER_VA_TOP, ERR_INVALID},
        {USER_VA_LOW - 1, ERR_INVALID},
        {0, ERR_INVALID},
        {0xffffffff - 100, ERR_INVALID}, // tf + 152 wraps
    };
    for (const Row &r : rows) {
        auto before = bytes_of(*env_frame(child));
        EXPECT_EQ(trap(SYS_SET_TRAPFRAME, child->id, r.tf), r.expected) << std::hex << r.tf;
        if (r.expected != 0) {
            EXPECT_EQ(bytes_of(*env_frame(child)), before) << std::hex << r.tf;
        }
    }
    EXPECT_EQ(env_frame(child)->regs[5], 0x105u);
}

TEST_F(SysEnvTest, SetTrapframeRefusedEnvironmentKeepsItsFrame) {
    TrapFrame mine{};
    frame_at(reinterpret_cast<uint8_t *>(&mine), 0x200);
    auto before = bytes_of(*env_frame(stranger));
    EXPECT_EQ(trap(SYS_SET_TRAPFRAME, stranger->id, uva(&mine)), ERR_BAD_ENV);
    EXPECT_EQ(bytes_of(*env_frame(stranger)), before);
}

// Another environment's frame is stored as given, but for the registers no
// resume loads (0, k0, k1), which are cleared: nothing planted there can show
// in a frame the kernel hands out later. The processor state is made safe on
// the way back to user mode, when it runs.
TEST_F(SysEnvTest, SetTrapframeOfAChildStoresItAndItRunsInUserMode) {
    TrapFrame given{};
    frame_at(reinterpret_cast<uint8_t *>(&given), 0x300);
    ASSERT_EQ(trap(SYS_SET_TRAPFRAME, child->id, uva(&given)), 0);
    TrapFrame stored = given;
    stored.regs[0] = stored.regs[REG_K0] = stored.regs[REG_K1] = 0;
    EXPECT_EQ(bytes_of(*env_frame(child)), bytes_of(stored));

    // Let the child run: it is next after `me` once `stranger` is gone.
    ASSERT_EQ(trap(SYS_SET_ENV_STATUS, child->id, ENV_STATUS_RUNNABLE), 0);
    env_queue_unlink(&env_sched_list, stranger);
    stranger->status = ENV_STATUS_NOT_RUNNABLE;
    sim_trap(trap_frame(SYS_YIELD));
    ASSERT_EQ(sim.resumed, child);
    EXPECT_EQ(frame().cp0_status & (STATUS_UM | STATUS_IE), STATUS_UM | STATUS_IE);
    EXPECT_EQ(frame().regs[7], 0x307u);
    EXPECT_EQ(frame().cp0_epc, 0x00400400u);
}

TEST_F(SysEnvTest, SetTrapframeOfOneselfReplacesTheFrameAndForcesUserMode) {
    TrapFrame given{};
    frame_at(reinterpret_cast<uint8_t *>(&given), 0x400);
    given.regs[REG_V0] = 0x12345678;
    EXPECT_EQ(trap(SYS_SET_TRAPFRAME, 0, uva(&given)), 0x12345678);
    // Resumes at the new frame's pc, not 4 past it, with the new registers.
    EXPECT_EQ(frame().cp0_epc, 0x00400400u);
    for (int i = 1; i < 32; i++) {
        if (i == REG_V0 || i == REG_K0 || i == REG_K1) continue;
        EXPECT_EQ(frame().regs[i], 0x400u + i) << i;
    }
    EXPECT_EQ(frame().regs[0], 0u);
    EXPECT_EQ(frame().regs[REG_K0], 0u);
    EXPECT_EQ(frame().regs[REG_K1], 0u);
    EXPECT_EQ(frame().hi, 0x464u);
    EXPECT_EQ(frame().cp0_cause, 0x467u);
    // Status 0 asked for kernel mode with interrupts off; it comes back user
    // mode with interrupts enabled.
    EXPECT_EQ(frame().cp0_status & (STATUS_UM | STATUS_IE), STATUS_UM | STATUS_IE);
}

// Saved registers live where no program sees them: whatever the frames hold
// (a fork's, a set_trapframe's, a switch's), the records every program reads
// show zeros in their trap_frame field.
TEST_F(SysEnvTest, NoRecordShowsItsRegisters) {
    TrapFrame regs = trap_frame(SYS_EXOFORK);
    for (int i = 8; i < 32; i++) regs.regs[i] = 0x5ec0000 + i;
    sim_trap(regs);
    ASSERT_GT(static_cast<int32_t>(frame().regs[REG_V0]), 0);
    TrapFrame given{};
    frame_at(reinterpret_cast<uint8_t *>(&given), 0x5ec1000);
    ASSERT_EQ(trap(SYS_SET_TRAPFRAME, child->id, uva(&given)), 0);
    sim_trap(trap_frame(SYS_YIELD)); // me's registers saved on the way out
    ASSERT_EQ(sim.resumed, stranger);
    EXPECT_EQ(env_frame(me)->regs[REG_A0], SYS_YIELD);

    const std::vector<uint8_t> zeros(sizeof(TrapFrame));
    for (uint32_t i = 0; i < NENV; i++)
        EXPECT_EQ(bytes_of(envs[i].trap_frame), zeros) << "slot " << i;
}
