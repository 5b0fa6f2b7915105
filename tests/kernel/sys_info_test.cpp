// The kernel log ring and its call, the environment names and records, the
// sibling rule of sys_env_destroy, and the clock.
#include <string>

#include "abi/devices.h"
#include "kernel/core/console.h"
#include "kernel/syscalls.h"
#include "syscall_test_support.h"

namespace {

// Logs n bytes, byte i being 'a' + (first + i) % 26.
void log_letters(uint32_t first, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) klog_putc(static_cast<char>('a' + (first + i) % 26));
}

std::string letters(uint32_t first, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; i++) s += static_cast<char>('a' + (first + i) % 26);
    return s;
}

std::string copy_log(uint32_t *offset, uint32_t len) {
    std::string out(len, '\0');
    out.resize(klog_copy(offset, out.data(), len));
    return out;
}

} // namespace

using KlogTest = KernelTest;

TEST_F(KlogTest, RoutineLinesReachTheConsoleOnlyWhenVerbose) {
    logk("quiet %d\n", 1);
    printk("error %d\n", 2);
    klog_verbose = true;
    logk("loud %d\n", 3);
    EXPECT_EQ(sim.console_out, "error 2\nloud 3\n");
    uint32_t offset = 0;
    EXPECT_EQ(copy_log(&offset, 100), "quiet 1\nerror 2\nloud 3\n");
    EXPECT_EQ(offset, klog_end());
}

TEST_F(KlogTest, ReadsInPiecesAndWrapsOverTheOldest) {
    log_letters(0, 10);
    uint32_t offset = 0;
    EXPECT_EQ(copy_log(&offset, 4), "abcd");
    EXPECT_EQ(copy_log(&offset, 100), "efghij");
    EXPECT_EQ(copy_log(&offset, 100), ""); // at the end: nothing, offset kept
    EXPECT_EQ(offset, 10u);
    // Past the ring's size: the first bytes are overwritten, and a reader
    // left behind starts again at the oldest kept byte.
    log_letters(10, KLOG_SIZE);
    uint32_t behind = 5;
    std::string all = copy_log(&behind, KLOG_SIZE + 100);
    EXPECT_EQ(all, letters(10, KLOG_SIZE));
    EXPECT_EQ(behind, KLOG_SIZE + 10);
    // A read across the ring's end comes out in order.
    uint32_t across = KLOG_SIZE - 3;
    EXPECT_EQ(copy_log(&across, 6), letters(KLOG_SIZE - 3, 6));
    // An offset not yet written reads from the oldest kept byte too.
    uint32_t ahead = KLOG_SIZE + 1000;
    EXPECT_EQ(copy_log(&ahead, 3), letters(10, 3));
}

TEST_F(KlogTest, OffsetsCarryOnPastTheCounterWrapping) {
    klog_reset(0xfffffffcu);
    log_letters(0, 8); // offsets 0xfffffffc to 3
    uint32_t offset = 0xfffffffeu;
    EXPECT_EQ(copy_log(&offset, 100), letters(2, 6));
    EXPECT_EQ(offset, 4u);
    uint32_t before_start = 0xfffffff0u; // never written: the oldest is 0xfffffffc
    EXPECT_EQ(copy_log(&before_start, 100), letters(0, 8));
}

using SysKlogTest = SyscallTest;

TEST_F(SysKlogTest, CopiesFromTheOffsetAndAdvancesIt) {
    logk("one\n");
    logk("two\n");
    char buf[16] = {};
    uint32_t offset = 4;
    EXPECT_EQ(trap(SYS_READ_KLOG, uva(&offset), uva(buf), sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "two\n");
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(trap(SYS_READ_KLOG, uva(&offset), uva(buf), sizeof buf), 0);
    // A long read through the kernel's chunks, whole.
    log_letters(0, 1000);
    std::string big(2000, '#');
    EXPECT_EQ(trap(SYS_READ_KLOG, uva(&offset), uva(big.data()), 2000), 1000);
    EXPECT_EQ(big.substr(0, 1000), letters(0, 1000));
    EXPECT_EQ(big[1000], '#');
    EXPECT_EQ(sim.console_out, "");
}

TEST_F(SysKlogTest, RefusesBuffersOutsideTheUserRange) {
    logk("secret kernel line\n");
    uint8_t *top = top_page();
    ASSERT_NE(top, nullptr);
    uint32_t offset = 0;
    struct Row {
        const char *what;
        uint32_t offset_va, buf, len;
    } rows[] = {
        {"buffer past the top", uva(&offset), USER_VA_TOP - 4, 8},
        {"buffer in the kernel", uva(&offset), KSEG0, 4},
        {"buffer wrapping", uva(&offset), 0xfffffff0u, 0x20},
        {"length negative", uva(&offset), uva(top), 0x80000000u},
        {"offset word past the top", USER_VA_TOP - 2, uva(top), 4},
        {"offset word below the range", USER_VA_LOW - 4, uva(top), 4},
    };
    for (const Row &r : rows) {
        memset(top, '#', PAGE_SIZE);
        offset = 0;
        EXPECT_EQ(trap(SYS_READ_KLOG, r.offset_va, r.buf, r.len), ERR_INVALID) << r.what;
        EXPECT_EQ(offset, 0u) << r.what;
        EXPECT_EQ(top[0], '#') << r.what;
    }
}

TEST_F(SysKlogTest, UnmappedBufferEndsTheCaller) {
    logk("line\n");
    uint32_t offset = 0;
    sim_trap(trap_frame(SYS_READ_KLOG, uva(&offset), unmapped_user_page(), 4));
    EXPECT_EQ(me->status, ENV_STATUS_FREE);
    EXPECT_EQ(sim.resumed, stranger);
    EXPECT_EQ(offset, 0u);
}

using SysEnvInfoTest = SyscallTest;

TEST_F(SysEnvInfoTest, NamesAreSetForSelfOrChildAndInheritedByFork) {
    ASSERT_EQ(trap(SYS_SET_ENV_NAME, 0, uva("sh")), 0);
    // A fork goes by its parent's name; spawn names it after the program.
    int32_t forked = trap(SYS_EXOFORK);
    ASSERT_GT(forked, 0);
    EnvInfo info{};
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, static_cast<uint32_t>(forked), uva(&info)), 0);
    EXPECT_STREQ(info.name, "sh");
    EXPECT_EQ(info.parent_id, me->id);
    EXPECT_EQ(info.status, ENV_STATUS_NOT_RUNNABLE);
    ASSERT_EQ(trap(SYS_SET_ENV_NAME, static_cast<uint32_t>(forked), uva("ls")), 0);
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, static_cast<uint32_t>(forked), uva(&info)), 0);
    EXPECT_STREQ(info.name, "ls");

    // Refused: another's environment, a name too long, a name out of range.
    std::string longest(ENV_NAME_MAX - 1, 'n'), too_long(ENV_NAME_MAX, 'n');
    EXPECT_EQ(trap(SYS_SET_ENV_NAME, stranger->id, uva("x")), ERR_BAD_ENV);
    EXPECT_EQ(trap(SYS_SET_ENV_NAME, 0, uva(too_long.c_str())), ERR_INVALID);
    EXPECT_EQ(trap(SYS_SET_ENV_NAME, 0, KSEG0), ERR_INVALID);
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, 0, uva(&info)), 0);
    EXPECT_STREQ(info.name, "sh");
    EXPECT_EQ(trap(SYS_SET_ENV_NAME, 0, uva(longest.c_str())), 0);
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, me->id, uva(&info)), 0);
    EXPECT_EQ(info.name, longest);
}

TEST_F(SysEnvInfoTest, InfoOfAnyEnvironmentLiveOrZombie) {
    EnvInfo info{};
    // Anyone's: the stranger's is no secret.
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, stranger->id, uva(&info)), 0);
    EXPECT_EQ(info.id, stranger->id);
    EXPECT_EQ(info.status, ENV_STATUS_RUNNABLE);
    // Pages: what its tables map, and nothing once it has ended.
    EXPECT_EQ(info.pages, 0u);
    map_new_page(child, 0x00400000, PTE_VALID);
    map_new_page(child, 0x00401000, PTE_VALID);
    map_new_page(child, 0x7f3ff000, PTE_VALID | PTE_DIRTY);
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, child->id, uva(&info)), 0);
    EXPECT_EQ(info.pages, 3u);
    uint32_t id = child->id;
    ASSERT_EQ(trap(SYS_ENV_EXIT, id, 5), 0);
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, id, uva(&info)), 0);
    EXPECT_EQ(info.status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(info.pages, 0u);
    // Reaped: no one holds the id.
    ASSERT_EQ(trap(SYS_ENV_DESTROY, id), 0);
    EXPECT_EQ(trap(SYS_GET_ENV_INFO, id, uva(&info)), ERR_BAD_ENV);
    EXPECT_EQ(trap(SYS_GET_ENV_INFO, (5u << ENV_GENERATION_SHIFT) | 77, uva(&info)), ERR_BAD_ENV);
    // A buffer out of range is refused, with nothing written.
    uint8_t *top = top_page();
    memset(top, '#', PAGE_SIZE);
    uint32_t near_top = uva(top) + PAGE_SIZE - sizeof(EnvInfo) + 1;
    EXPECT_EQ(trap(SYS_GET_ENV_INFO, 0, near_top), ERR_INVALID);
    EXPECT_EQ(top[PAGE_SIZE - 1], '#');
    EXPECT_EQ(trap(SYS_GET_ENV_INFO, 0, KSEG0), ERR_INVALID);
}

TEST_F(SysEnvInfoTest, TicksCountFromZeroForEachNewEnvironment) {
    env_ticks[envx(child->id)] = 7;
    EnvInfo info{};
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, child->id, uva(&info)), 0);
    EXPECT_EQ(info.ticks, 7u);
    // Whatever slot a new one takes, what an earlier holder ran is not its own.
    for (uint32_t &t : env_ticks) t = 99;
    Env *fresh = make_env(me->id);
    ASSERT_EQ(trap(SYS_GET_ENV_INFO, fresh->id, uva(&info)), 0);
    EXPECT_EQ(info.ticks, 0u);
}

// Who may end whom: itself and what is below it; a program started from the
// shell (rank ENV_RANK_LIMITED or deeper) also what its parent started
// beside it, never its parent nor anything outside the parent's tree.
TEST_F(SysEnvInfoTest, DestroyReachesDescendantsAndAShellsOtherJobs) {
    // stranger (0) - keeper (1) - shell (2) - job, kill (3); job - grandjob (4)
    Env *keeper = make_env(stranger->id);
    Env *shell = make_env(keeper->id);
    Env *job = make_env(shell->id);
    Env *grandjob = make_env(job->id);
    Env *kill = make_env(shell->id);
    Env *other = make_env(stranger->id); // rank 1: not the shell's
    ASSERT_EQ(env_rank(kill), ENV_RANK_LIMITED);
    for (Env *e : {keeper, shell, job, grandjob, kill, other}) {
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
    }
    auto destroy_as = [&](Env *caller, Env *target) {
        sim_set_curenv(caller);
        return trap(SYS_ENV_DESTROY, target->id);
    };
    EXPECT_EQ(destroy_as(kill, shell), ERR_BAD_ENV);
    EXPECT_EQ(destroy_as(kill, keeper), ERR_BAD_ENV);
    EXPECT_EQ(destroy_as(kill, other), ERR_BAD_ENV);
    EXPECT_EQ(destroy_as(kill, me), ERR_BAD_ENV);
    // The shell (rank 2) may not end what its keeper started beside it.
    EXPECT_EQ(destroy_as(shell, other), ERR_BAD_ENV);
    EXPECT_EQ(destroy_as(keeper, other), ERR_BAD_ENV);
    EXPECT_EQ(destroy_as(kill, grandjob), 0);
    EXPECT_EQ(grandjob->status, ENV_STATUS_ZOMBIE); // its parent lives
    EXPECT_EQ(destroy_as(kill, job), 0);
    EXPECT_EQ(job->status, ENV_STATUS_ZOMBIE);
    // A grandchild, from the keeper.
    Env *job2 = make_env(shell->id);
    EXPECT_EQ(destroy_as(keeper, job2), 0);
    EXPECT_EQ(shell->status, ENV_STATUS_RUNNABLE);
}

TEST(ClockTest, RegistersAreReadInEachMode) {
    struct Row {
        const char *what;
        uint8_t raw[6]; // second, minute, hour, day, month, year
        uint8_t status_b;
        ClockTime want;
    } rows[] = {
        {"bcd, 24 hours", {0x23, 0x48, 0x09, 0x03, 0x01, 0x27}, 0x02, {2027, 1, 3, 9, 48, 23, 0}},
        {"bcd, 24 hours, late",
         {0x59, 0x59, 0x23, 0x31, 0x12, 0x99},
         0x02,
         {2099, 12, 31, 23, 59, 59, 0}},
        {"binary, 24 hours", {23, 48, 21, 3, 1, 27}, 0x06, {2027, 1, 3, 21, 48, 23, 0}},
        {"bcd, 12 hours, pm",
         {0x00, 0x01, 0x89, 0x03, 0x01, 0x27},
         0x00,
         {2027, 1, 3, 21, 1, 0, 0}},
        {"bcd, 12 hours, 12 am",
         {0x00, 0x00, 0x12, 0x03, 0x01, 0x27},
         0x00,
         {2027, 1, 3, 0, 0, 0, 0}},
        {"bcd, 12 hours, 12 pm",
         {0x00, 0x00, 0x92, 0x03, 0x01, 0x27},
         0x00,
         {2027, 1, 3, 12, 0, 0, 0}},
        {"binary, 12 hours, pm", {0, 0, 0x80 | 7, 3, 1, 27}, 0x04, {2027, 1, 3, 19, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        ClockTime t = clock_from_rtc(r.raw, r.status_b);
        EXPECT_EQ(memcmp(&t, &r.want, sizeof t), 0)
            << r.what << ": " << t.year << "-" << +t.month << "-" << +t.day << " " << +t.hour << ":"
            << +t.minute << ":" << +t.second;
    }
}

using SysClockTest = SyscallTest;

// Through the index and data registers: the sim's data register answers 0x12
// to every index (status B too: BCD, 24 hours; status A: not updating).
TEST_F(SysClockTest, ReadsTheClockThroughItsRegistersForAnyone) {
    sim_device_set(RTC_DATA_PA, 0x12);
    ASSERT_EQ(me->flags & ENV_FLAG_DEVICES, 0u);
    ClockTime t{};
    ASSERT_EQ(trap(SYS_GET_CLOCK, uva(&t)), 0);
    ClockTime want{2012, 12, 12, 12, 12, 12, 0};
    EXPECT_EQ(memcmp(&t, &want, sizeof t), 0);
    bool selected_seconds = false;
    for (const DeviceAccess &a : sim.device_log)
        if (a.write && a.pa == RTC_INDEX_PA && a.value == 0) selected_seconds = true;
    EXPECT_TRUE(selected_seconds);
    uint8_t *top = top_page();
    EXPECT_EQ(trap(SYS_GET_CLOCK, uva(top) + PAGE_SIZE - 4), ERR_INVALID);
    EXPECT_EQ(trap(SYS_GET_CLOCK, KSEG0), ERR_INVALID);
}

using SysTraceTest = SyscallTest;

// Only one's own live child is traced; it prints each call with its result,
// and what it makes is traced too.
TEST_F(SysTraceTest, TracesAChildAndWhatItMakes) {
    EXPECT_EQ(trap(SYS_TRACE_ENV, 0), ERR_BAD_ENV);
    EXPECT_EQ(trap(SYS_TRACE_ENV, me->id), ERR_BAD_ENV);
    EXPECT_EQ(trap(SYS_TRACE_ENV, stranger->id), ERR_BAD_ENV);
    EXPECT_EQ(me->flags & ENV_FLAG_TRACED, 0u);
    EXPECT_EQ(stranger->flags & ENV_FLAG_TRACED, 0u);
    // Untraced calls print nothing.
    ASSERT_EQ(trap(SYS_GETENVID), static_cast<int32_t>(me->id));
    EXPECT_EQ(sim.console_out, "");

    ASSERT_EQ(trap(SYS_TRACE_ENV, child->id), 0);
    EXPECT_NE(child->flags & ENV_FLAG_TRACED, 0u);
    // The child runs when the caller yields (the stranger stands aside).
    env_queue_unlink(&env_sched_list, stranger);
    child->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, child);
    trap(SYS_YIELD);
    ASSERT_EQ(curenv, child);
    EXPECT_EQ(sim.console_out, ""); // the caller's yield is not traced
    EXPECT_EQ(trap(SYS_SET_ALARM, ALARM_MS_MAX + 1), ERR_INVALID);
    char line[96];
    snprintf(line, sizeof line, "[%08x] call set_alarm(80000000) = -3\n", child->id);
    EXPECT_EQ(sim.console_out, line);
    // Five arguments, the last two from the caller's stack; a stack outside
    // the user range: the call fails at once, and the registers are shown.
    sim.console_out.clear();
    int32_t mapped = trap(SYS_MEM_MAP, 0xdead, 0x1000, 0xbeef, 0x2000, 0x7);
    snprintf(line, sizeof line, "[%08x] call mem_map(dead, 1000, beef, 2000, 7) = %d\n", child->id,
             mapped);
    EXPECT_EQ(sim.console_out, line);
    sim.console_out.clear();
    TrapFrame bad_stack = trap_frame(SYS_MEM_MAP, 0xdead, 0x1000, 0xbeef);
    bad_stack.regs[REG_SP] = 0xfffffff0;
    sim_trap(bad_stack);
    EXPECT_EQ(static_cast<int32_t>(frame().regs[REG_V0]), ERR_INVALID);
    snprintf(line, sizeof line, "[%08x] call mem_map(dead, 1000, beef) = %d\n", child->id,
             ERR_INVALID);
    EXPECT_EQ(sim.console_out, line);
    int32_t grandchild = trap(SYS_EXOFORK);
    ASSERT_GT(grandchild, 0);
    EXPECT_NE(envs[envx(static_cast<uint32_t>(grandchild))].flags & ENV_FLAG_TRACED, 0u);
    // A call that gives up the processor shows before it runs; the caller,
    // resumed, is not traced.
    sim.console_out.clear();
    trap(SYS_YIELD);
    snprintf(line, sizeof line, "[%08x] call yield() ...\n", child->id);
    EXPECT_EQ(sim.console_out, line);
    ASSERT_EQ(curenv, me);
    sim.console_out.clear();
    ASSERT_EQ(trap(SYS_GETENVID), static_cast<int32_t>(me->id));
    EXPECT_EQ(sim.console_out, "");
    // While any environment is traced every call passes the tracing entry;
    // once the last has ended, the table holds the handlers again.
    EXPECT_NE(syscall_table[SYS_GETENVID], syscall_handlers[SYS_GETENVID]);
    ASSERT_EQ(trap(SYS_ENV_DESTROY, child->id), 0);
    EXPECT_EQ(child->flags & ENV_FLAG_TRACED, 0u);
    EXPECT_EQ(syscall_table, syscall_handlers);
    // And in the kernel log as well.
    std::string logged(4096, '\0');
    uint32_t offset = 0;
    logged.resize(klog_copy(&offset, logged.data(), 4096));
    EXPECT_NE(logged.find(line), std::string::npos);
}
