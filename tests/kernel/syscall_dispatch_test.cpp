// The dispatcher: call numbers, where arguments come from, the result and pc.
#include <cstring>
#include <sys/mman.h>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/syscalls.h"
#include "kernel_test_env.h"

// The tests here trap as one current environment and then read the saved frame, that environment's
// record and the simulator's console to see what the dispatcher did. The later fixture varies only
// the stack pointer, since the fourth and fifth arguments are fetched from the caller's memory and
// that fetch can fail by itself.
struct DispatchTest : KernelTest {
    Env *me;
    void SetUp() override {
        KernelTest::SetUp();
        me = make_current_env();
    }
};

TEST_F(DispatchTest, NumbersOutsideTheTableRunNothingAndAdvanceThePc) {
    // The last two are negative as signed numbers, so a signed comparison with the count would let
    // them through to the table.
    for (uint32_t number :
         {uint32_t{SYSCALL_COUNT}, SYSCALL_COUNT + 1u, 0x80000000u, 0xffffffffu}) {
        Env before = *me;
        TrapFrame in = trap_frame(number, 'x', 1, 2, 3, 4);
        sim_trap(in);
        EXPECT_EQ(static_cast<int32_t>(frame().regs[REG_V0]), ERR_NO_SUCH_CALL) << number;
        // The pc moves past the 4-byte trapping instruction even on an error; otherwise the caller
        // would make the same call for ever.
        EXPECT_EQ(frame().cp0_epc, TRAP_PC + 4);
        EXPECT_EQ(memcmp(&before, me, sizeof(Env)), 0);
        EXPECT_EQ(sim.console_out, "");
        EXPECT_EQ(sim.resume_count, 0);
    }
}

TEST_F(DispatchTest, LastCallNumberRunsItsHandler) {
    // A send to no environment is refused by the call, not by the dispatcher.
    static_assert(SYS_IPC_SEND_RECV + 1 == SYSCALL_COUNT);
    EXPECT_EQ(trap(SYS_IPC_SEND_RECV, 0x12345), ERR_BAD_ENV);
}

TEST_F(DispatchTest, ResultLandsInRegister2AndOnlyPcAndV0Change) {
    TrapFrame in = trap_frame(SYS_GETENVID);
    // Each register gets its own value (register 8 holds 0x1008), so one that is lost or swapped
    // shows in the comparison of the whole frame.
    for (int i = 8; i < 32; i++)
        if (i != REG_SP) in.regs[i] = 0x1000u + i;
    sim_trap(in);
    TrapFrame expected = in;
    expected.regs[REG_V0] = me->id;
    expected.cp0_epc = TRAP_PC + 4;
    EXPECT_EQ(memcmp(&frame(), &expected, sizeof(TrapFrame)), 0);
}

TEST_F(DispatchTest, ArgumentsFourAndFiveComeFromTheCallersStack) {
    char name[] = "k", value[] = "v";
    char got_name[32] = {}, got_value[32] = {};
    // The call number and the first three arguments fill the four argument registers, so the 7
    // travels at sp + 16, past the 16 bytes set aside for those registers.
    ASSERT_EQ(trap(SYS_SET_ENV_VAR, 0, uva(name), uva(value), 7), 0);
    EXPECT_EQ(me->vars[0].writable, 7); // argument 4 from sp + 16
    // sys_get_env_id_var takes its value buffer as argument 4.
    ASSERT_EQ(trap(SYS_GET_ENV_ID_VAR, 0, 0, uva(got_name), uva(got_value)), 0);
    EXPECT_STREQ(got_name, "k");
    EXPECT_STREQ(got_value, "v");
}

// The stack words are read only for the calls that take arguments 4 and 5;
// sys_set_env_var's writable flag is its argument 4.
struct StackArgsTest : DispatchTest {
    char name[4] = "k", value[4] = "v";
    TrapFrame set_var_with_sp(uint32_t sp) {
        TrapFrame in = trap_frame(SYS_SET_ENV_VAR, 0, uva(name), uva(value));
        in.regs[REG_SP] = sp;
        return in;
    }
};

TEST_F(StackArgsTest, StackOutsideTheUserRangeFailsTheCallBeforeItsHandler) {
    // Both words are checked, even for a call that uses only argument 4: with sp at USER_VA_TOP -
    // 20 the first word ends exactly at the top and the second, at sp + 20, starts there.
    struct Row {
        uint32_t sp;
        const char *why;
    } rows[] = {
        {0, "below the user range"},
        {USER_VA_LOW - 16 - 4, "first word below USER_VA_LOW"},
        {USER_VA_TOP - 16 - 4, "second word reaches past USER_VA_TOP"},
        {USER_VA_TOP, "at USER_VA_TOP"},
        {0x80000000u, "kernel segment"},
        {0xfffffff0u, "sp + 16 wraps to 0"},
    };
    for (const Row &r : rows) {
        sim_trap(set_var_with_sp(r.sp));
        EXPECT_EQ(static_cast<int32_t>(frame().regs[REG_V0]), ERR_INVALID) << r.why;
        EXPECT_EQ(frame().cp0_epc, TRAP_PC + 4) << r.why;
    }
    // No variable was stored, and the caller lives on: an address out of range is an error result,
    // while an unmapped one in range ends the caller.
    EXPECT_EQ(me->var_count, 0);
    EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE);
}

TEST_F(StackArgsTest, CallsWithoutStackArgumentsNeverReadTheStack) {
    TrapFrame in = trap_frame(SYS_PUTCHAR, 'x');
    in.regs[REG_SP] = 0xfffffff0u;
    sim_trap(in);
    EXPECT_EQ(frame().regs[REG_V0], 0u);
    EXPECT_EQ(sim.console_out, "x");
}

TEST_F(StackArgsTest, StackWordsEndingExactlyAtTheTopAreRead) {
    void *top_page = reinterpret_cast<void *>(USER_VA_TOP - PAGE_SIZE);
    void *got = mmap(top_page, PAGE_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    ASSERT_EQ(got, top_page);
    // With sp at USER_VA_TOP - 24, argument 4 lies at USER_VA_TOP - 8 and argument 5 in the last
    // four bytes.
    reinterpret_cast<uint32_t *>(USER_VA_TOP)[-2] = 9; // argument 4 at sp + 16
    sim_trap(set_var_with_sp(USER_VA_TOP - 24));
    EXPECT_EQ(frame().regs[REG_V0], 0u);
    EXPECT_EQ(me->vars[0].writable, 9);
    munmap(top_page, PAGE_SIZE);
}

TEST_F(StackArgsTest, UnmappedStackInRangeEndsTheCaller) {
    // Somebody else must be runnable, for the scheduler to resume once the caller has ended.
    Env *other = make_env();
    other->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, other);
    // Kept now, because the record is free after the trap and no longer holds the id.
    uint32_t my_id = me->id;
    sim_trap(set_var_with_sp(USER_VA_LOW)); // in range, but nothing is mapped there
    EXPECT_EQ(me->status, ENV_STATUS_FREE);
    EXPECT_EQ(sim.resumed, other);
    char line[96];
    snprintf(line, sizeof line, "[%08x] killed: system call reads unmapped user address %08x\n",
             my_id, USER_VA_LOW + 16);
    EXPECT_EQ(sim.console_out, line);
}
