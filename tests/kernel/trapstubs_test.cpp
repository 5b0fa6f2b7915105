// User stubs calling into the sim kernel through the real msyscall: the
// registers and stack slots a stub fills are the ones the dispatcher reads.
#include <cstring>

#include "abi/errors.h"
#include "abi/syscalls.h"
#include "kernel/core/pmap.h"
#include "kernel_test_env.h"
#include "lib/trapstubs.h"

struct TrapStubTest : KernelTest {
    Env *me;
    void SetUp() override {
        KernelTest::SetUp();
        me = make_current_env();
    }
};

TEST_F(TrapStubTest, MsyscallSavesTheRegistersTheDispatcherReads) {
    static char text[] = "hi";
    ASSERT_EQ(syscall_print_cons(uva(text), 2), 0);
    EXPECT_EQ(sim.console_out, "hi");
    const TrapFrame &tf = frame();
    EXPECT_EQ(tf.regs[REG_A0], SYS_PRINT_CONS);
    EXPECT_EQ(tf.regs[REG_A1], uva(text));
    EXPECT_EQ(tf.regs[REG_A2], 2u);
    EXPECT_EQ(tf.regs[0], 0u);
    // The stack pointer at the trap is the stub's own, on this thread's stack.
    int here;
    EXPECT_LT(tf.regs[REG_SP], uva(&here) + 4096);
    EXPECT_GT(tf.regs[REG_SP], uva(&here) - 4096);
}

TEST_F(TrapStubTest, GetenvidMatchesTheCallersRecord) {
    uint32_t id = static_cast<uint32_t>(syscall_getenvid());
    EXPECT_EQ(id, me->id);
    EXPECT_EQ(envs[envx(id)].id, id);
}

TEST_F(TrapStubTest, PutcharPassesTheWholeWord) {
    syscall_putchar(0x141);
    EXPECT_EQ(sim.console_out, "A");
}

TEST_F(TrapStubTest, MemMapDeliversAllFiveArgumentsInOrder) {
    Env *child = make_env(me->id);
    constexpr uint32_t SRC = 0x00500000, DST = 0x00700000;
    ASSERT_EQ(syscall_mem_alloc(0, SRC, PTE_DIRTY), 0);
    ASSERT_EQ(syscall_mem_map(0, SRC, child->id, DST, PTE_DIRTY | PTE_SHARED), 0);
    Pte *pte = nullptr;
    Page *pp = page_lookup(me->page_dir, SRC, nullptr);
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(page_lookup(child->page_dir, DST, &pte), pp);             // dstva came from sp + 16
    EXPECT_EQ(*pte & (PTE_DIRTY | PTE_SHARED), PTE_DIRTY | PTE_SHARED); // perm from sp + 20
    EXPECT_EQ(pp->ref_count, 2);
}

TEST_F(TrapStubTest, SetEnvVarFlagTravelsInTheStackSlot) {
    static char name[] = "HOME", v1[] = "/a", v2[] = "/b";
    ASSERT_EQ(syscall_set_env_var(0, uva(name), uva(v1), 0), 0);
    EXPECT_EQ(syscall_set_env_var(0, uva(name), uva(v2), 1), ERR_VAR_READ_ONLY);
    EXPECT_STREQ(me->vars[0].value, "/a");
}

TEST_F(TrapStubTest, IpcRecvRefusesADestinationOutsideTheUserRange) {
    EXPECT_EQ(syscall_ipc_recv(USER_VA_TOP), ERR_INVALID);
    EXPECT_EQ(me->ipc_receiving, 0u);
}

TEST_F(TrapStubTest, SetAlarmPassesItsTimeWhole) {
    EXPECT_EQ(syscall_set_alarm(ALARM_MS_MAX + 1), ERR_INVALID);
    ASSERT_EQ(syscall_set_alarm(5), 0);
    EXPECT_EQ(frame().regs[REG_A0], SYS_SET_ALARM);
    EXPECT_EQ(frame().regs[REG_A1], 5u);
}

TEST_F(TrapStubTest, InformationStubsPassTheirArgumentsInOrder) {
    logk("logged\n");
    static char buf[16];
    static uint32_t offset = 0;
    ASSERT_EQ(syscall_read_klog(uva(&offset), uva(buf), 3), 3);
    EXPECT_EQ(memcmp(buf, "log", 3), 0);
    EXPECT_EQ(offset, 3u);
    static char name[] = "stubbed";
    ASSERT_EQ(syscall_set_env_name(me->id, uva(name)), 0);
    static EnvInfo info;
    ASSERT_EQ(syscall_get_env_info(me->id, uva(&info)), 0);
    EXPECT_STREQ(info.name, "stubbed");
    EXPECT_EQ(syscall_get_clock(USER_VA_TOP), ERR_INVALID);
    EXPECT_EQ(frame().regs[REG_A0], SYS_GET_CLOCK);
}

TEST_F(TrapStubTest, PanicThatComesBackStopsTheProgram) {
    // On sim the halted kernel returns to the caller, as a faulty kernel
    // might: the stub must still never return. (In kernel mode, whose panic
    // halts the kernel; any other program's only ends the program.)
    me->flags |= ENV_FLAG_KERNEL_MODE;
    static char msg[] = "stop";
    EXPECT_EXIT(syscall_panic(uva(msg)), testing::ExitedWithCode(1),
                "panic at lib/trapstubs:57: SYS_panic returned -?[0-9]+");
}
