// The shared records as user programs, the kernel and tools see them. The
// static_asserts in the headers fix the layout at compile time; these tests
// show the same facts on the running target ABI.
#include <cstddef>
#include <gtest/gtest.h>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/page.h"
#include "abi/syscalls.h"

TEST(AbiLayout, RecordSizesMatchTheUserInterface) {
    EXPECT_EQ(sizeof(TrapFrame), 152u);
    EXPECT_EQ(sizeof(Env), 3172u);
    // Env's size follows from this one: from vars at offset 1252 to the end at 3172 there are 1920
    // bytes, exactly 30 records of 64.
    EXPECT_EQ(sizeof(EnvVar), 64u);
    EXPECT_EQ(sizeof(Page), 12u);
    EXPECT_EQ(offsetof(Page, ref_count), 8u);
}

TEST(AbiLayout, EnvFieldOffsets) {
    // The rows do not cover every byte: trap_frame ends at 152 and id starts at 160, so what lies
    // between is not checked here.
    struct Row {
        size_t offset, expected;
    } rows[] = {
        {offsetof(Env, trap_frame), 0},
        {offsetof(Env, id), 160},
        {offsetof(Env, asid), 164},
        {offsetof(Env, status), 172},
        {offsetof(Env, page_dir), 176},
        {offsetof(Env, sched_link.next), 180},
        {offsetof(Env, sched_link.prev_next), 184},
        {offsetof(Env, priority), 188},
        {offsetof(Env, ipc_value), 192},
        {offsetof(Env, ipc_from), 196},
        {offsetof(Env, ipc_receiving), 200},
        {offsetof(Env, ipc_dstva), 204},
        {offsetof(Env, ipc_perm), 208},
        {offsetof(Env, tlb_mod_entry), 212},
        {offsetof(Env, dir), 224},
        {offsetof(Env, var_count), 1248},
        {offsetof(Env, vars), 1252},
    };
    // A failure prints the two numbers but not the field. The expected offsets all differ, so that
    // number identifies the row.
    for (const Row &r : rows) EXPECT_EQ(r.offset, r.expected);
}

// The range is half open: USER_VA_LOW belongs to it, USER_VA_TOP does not. The last two values are
// the ends of the 32-bit range, where wrapped arithmetic could give a wrong answer.
TEST(AbiLayout, UserRangeIsOneUnsignedComparison) {
    EXPECT_TRUE(in_user_range(USER_VA_LOW));
    EXPECT_TRUE(in_user_range(USER_VA_TOP - 1));
    EXPECT_FALSE(in_user_range(USER_VA_LOW - 1));
    EXPECT_FALSE(in_user_range(USER_VA_TOP));
    EXPECT_FALSE(in_user_range(0));
    EXPECT_FALSE(in_user_range(0xffffffffu));
}

TEST(AbiLayout, ConstantsUserProgramsRelyOn) {
    EXPECT_EQ(KERNEL_TRAPFRAME_ADDR, 0x803fff68u);
    EXPECT_EQ(FILE_SERVER_ID_ADDR, 0x7f400d04u);
    EXPECT_EQ(USER_PAGE_DIR, 0x7fdff000u);
    EXPECT_EQ(PTE_VALID, 0x80u);
    EXPECT_EQ(ERR_INVALID, -3);
    EXPECT_EQ(ERR_NO_SUCH_CALL, -5);
    EXPECT_EQ(ERR_NOT_RECEIVING, -7);
    EXPECT_EQ(ERR_BAD_PATH, -11);
    EXPECT_EQ(ERR_VAR_TABLE_FULL, -14);
    EXPECT_EQ(ERR_VAR_READ_ONLY, -15);
    EXPECT_EQ(ERR_VAR_NOT_FOUND, -16);
    EXPECT_EQ(SYSCALL_COUNT, 37u);
    EXPECT_EQ(SYS_IPC_SEND_RECV, 36u);
}
