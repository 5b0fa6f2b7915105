// Console output and input, identity and panic.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>

#include "abi/errors.h"
#include "abi/syscalls.h"
#include "kernel_test_env.h"

struct ConsoleCallTest : KernelTest {
    Env *me;
    void SetUp() override {
        KernelTest::SetUp();
        me = make_current_env();
    }
};

// The last user page, so that ranges can end exactly at USER_VA_TOP.
struct TopPage {
    char *page;
    TopPage() {
        void *want = reinterpret_cast<void *>(USER_VA_TOP - PAGE_SIZE);
        void *got = mmap(want, PAGE_SIZE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        page = got == want ? static_cast<char *>(got) : nullptr;
    }
    ~TopPage() {
        if (page) munmap(page, PAGE_SIZE);
    }
};

TEST_F(ConsoleCallTest, PrintConsRangeLimits) {
    TopPage top;
    ASSERT_NE(top.page, nullptr);
    memcpy(top.page + PAGE_SIZE - 2, "yz", 2);
    static char text[] = "hello";
    uint32_t s = uva(text);
    struct Row {
        uint32_t s, num;
        int32_t result;
        const char *printed;
    } rows[] = {
        {s, 5, 0, "hello"},
        {s, 0, 0, ""},
        {USER_VA_TOP - 2, 2, 0, "yz"},         // ends exactly at the top
        {USER_VA_TOP - 2, 3, ERR_INVALID, ""}, // one byte past it
        {USER_VA_TOP - 1, 0, 0, ""},           // empty, just below the top
        {USER_VA_TOP, 0, ERR_INVALID, ""},     // starts at the top
        {0xfffffff0u, 0x20, ERR_INVALID, ""},  // wraps, but starts above the top
        {s, 0u - s + 5, ERR_INVALID, ""},      // wraps below the top: negative count
    };
    for (const Row &r : rows) {
        sim.console_out.clear();
        EXPECT_EQ(trap(SYS_PRINT_CONS, r.s, r.num), r.result) << std::hex << r.s << " " << r.num;
        EXPECT_EQ(sim.console_out, r.printed) << std::hex << r.s << " " << r.num;
    }
}

TEST_F(ConsoleCallTest, PrintConsFromAnUnmappedPageEndsTheCaller) {
    Env *other = make_env();
    other->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, other);
    trap(SYS_PRINT_CONS, 0x1000, 4); // below the user range: the bound is the caller's map
    EXPECT_EQ(me->status, ENV_STATUS_FREE);
    EXPECT_EQ(sim.resumed, other);
    EXPECT_NE(sim.console_out.find("killed: system call reads unmapped user address 00001000"),
              std::string::npos);
}

TEST_F(ConsoleCallTest, PutcharNarrowsToASignedCharacter) {
    trap(SYS_PUTCHAR, 0x141);
    trap(SYS_PUTCHAR, 0xe9);
    trap(SYS_PUTCHAR, 0xffffff0a);
    ASSERT_EQ(sim.console_out.size(), 3u);
    EXPECT_EQ(sim.console_out[0], 'A');
    EXPECT_EQ(static_cast<signed char>(sim.console_out[1]), -23);
    EXPECT_EQ(sim.console_out[2], '\n');
}

TEST_F(ConsoleCallTest, GetenvidAndCgetc) {
    EXPECT_EQ(static_cast<uint32_t>(trap(SYS_GETENVID)), me->id);
    sim.console_in = "q\xe9";
    EXPECT_EQ(trap(SYS_CGETC), 'q');
    EXPECT_EQ(trap(SYS_CGETC), 0xe9);
    EXPECT_EQ(trap(SYS_CGETC), 0); // nothing waiting
}

// A program the boot line granted kernel mode could stop the board anyway:
// its panic halts the kernel with the message.
TEST_F(ConsoleCallTest, PanicInKernelModePrintsTheMessageAndHalts) {
    me->flags |= ENV_FLAG_KERNEL_MODE;
    static char msg[] = "disk on fire";
    trap(SYS_PANIC, uva(msg));
    EXPECT_TRUE(sim.halted);
    EXPECT_EQ(sim.console_out, "panic at kerngate:350 (sys_panic): disk on fire\n");
}

TEST_F(ConsoleCallTest, PanicMessageAboveTheKernelSegmentIsClamped) {
    me->flags |= ENV_FLAG_KERNEL_MODE;
    strcpy(static_cast<char *>(arch_pa_to_kva(0)), "text at KSEG0");
    for (uint32_t msg : {0x80000000u, 0x80000001u, 0x9fc00000u, 0xffffffffu}) {
        sim.console_out.clear();
        trap(SYS_PANIC, msg);
        EXPECT_EQ(sim.console_out, "panic at kerngate:350 (sys_panic): text at KSEG0\n")
            << std::hex << msg;
    }
}

// Any other program cannot stop the machine: its panic ends it alone, as a
// fault would, with its message (read the same way) on one console line, and
// the kernel runs the next environment.
TEST_F(ConsoleCallTest, PanicOfAUserProgramEndsOnlyIt) {
    static char msg[] = "out of\nideas\x1b[2J";
    struct Row {
        uint32_t msg;
        const char *shown; // control characters as '?'
    } rows[] = {
        {uva(msg), "out of?ideas?[2J"},
        {0xffffffffu, "text at KSEG0"},
    };
    for (const Row &r : rows) {
        SetUp();
        strcpy(static_cast<char *>(arch_pa_to_kva(0)), "text at KSEG0");
        Env *parent = me;
        Env *panicking = make_env(parent->id);
        panicking->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, panicking);
        sim_set_curenv(panicking);
        trap(SYS_PANIC, r.msg);
        EXPECT_FALSE(sim.halted) << r.shown;
        char line[64];
        snprintf(line, sizeof line, "[%08x] panic: %s\n", panicking->id, r.shown);
        EXPECT_EQ(sim.console_out, line);
        // Its parent reaps it as any ended child, with the code of a fault.
        EXPECT_EQ(panicking->status, ENV_STATUS_ZOMBIE);
        EXPECT_EQ(panicking->exit_code, EXIT_CODE_FAULT);
        EXPECT_EQ(sim.resumed, parent);
    }
}
