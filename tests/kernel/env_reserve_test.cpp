// The reserve: environments deep below the boot programs (what the shell
// starts) stop short of the last RESERVED_ENVS environments and the last
// RESERVED_PAGES pages, whatever they allocate; the rest may use everything.
#include <functional>

#include "abi/pte.h"
#include "syscall_test_support.h"

namespace {

constexpr uint32_t HOG_VA = 0x10000000; // a region nothing else maps

struct EnvReserveTest : SyscallTest {
    // Runs a trap as e, which becomes current for it.
    int32_t trap_as(Env *e, uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        sim_set_curenv(e);
        return trap(number, a1, a2, a3);
    }
    void make_runnable(Env *e) {
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
    }
    // A child of parent made by sys_exofork, runnable.
    Env *fork_as(Env *parent) {
        int32_t id = trap_as(parent, SYS_EXOFORK);
        EXPECT_GT(id, 0);
        if (id <= 0) return nullptr;
        Env *e = &envs[envx(static_cast<uint32_t>(id))];
        make_runnable(e);
        return e;
    }
    // The chain me (a boot program, 0) -> init's keeper -> shell -> command.
    Env *at_rank(uint32_t rank) {
        Env *e = me;
        for (uint32_t r = 0; r < rank; r++) e = fork_as(e);
        return e;
    }
    // Forks as e until refused; the error.
    int32_t fork_until_refused(Env *e) {
        int32_t r;
        while ((r = trap_as(e, SYS_EXOFORK)) > 0) {
        }
        return r;
    }
    // Allocates pages in e, one after another from HOG_VA, until refused; the error.
    int32_t alloc_until_refused(Env *e, uint32_t *va) {
        int32_t r;
        while ((r = trap_as(e, SYS_MEM_ALLOC, 0, *va, PTE_DIRTY)) == 0) *va += PAGE_SIZE;
        return r;
    }
};

TEST_F(EnvReserveTest, RankCountsForksFromABootProgram) {
    EXPECT_EQ(env_rank(me), 0u);
    EXPECT_EQ(env_rank(stranger), 0u); // no parent: started by the kernel
    Env *e = me;
    for (uint32_t rank = 1; rank <= 4; rank++) {
        e = fork_as(e);
        EXPECT_EQ(env_rank(e), rank);
    }
}

// A chain longer than the rank can count stays limited: the rank saturates
// instead of wrapping to 0. Each parent exits once it has forked, so the
// chain needs two environments at a time.
TEST_F(EnvReserveTest, RankSaturatesInADeepChain) {
    Env *e = at_rank(ENV_RANK_LIMITED);
    for (int i = 0; i < 300; i++) {
        Env *next = fork_as(e);
        ASSERT_NE(next, nullptr) << i;
        trap_as(e, SYS_ENV_EXIT, 0, 0);
        e = next;
    }
    EXPECT_EQ(env_rank(e), 255u);
    EXPECT_EQ(fork_until_refused(e), ERR_NO_FREE_ENV);
    EXPECT_EQ(env_free_count(), RESERVED_ENVS);
}

// The shell (rank 2) may take the last environments; what it starts may not.
TEST_F(EnvReserveTest, LimitedEnvironmentsStopShortOfTheReservedEnvironments) {
    Env *shell = at_rank(ENV_RANK_LIMITED - 1);
    Env *command = fork_as(shell);
    EXPECT_EQ(fork_until_refused(command), ERR_NO_FREE_ENV);
    EXPECT_EQ(env_free_count(), RESERVED_ENVS);
    EXPECT_EQ(fork_until_refused(shell), ERR_NO_FREE_ENV);
    EXPECT_EQ(env_free_count(), 0u);
}

// Zombies hold slots but no address-space id: a program that keeps them
// stops short of the slots kept free, so the slot an id lives in comes round
// only after many others.
TEST_F(EnvReserveTest, ZombiesKeptStopShortOfTheReservedSlots) {
    Env *command = at_rank(ENV_RANK_LIMITED);
    int32_t id;
    while ((id = trap_as(command, SYS_EXOFORK)) > 0) {
        Env *child = &envs[envx(static_cast<uint32_t>(id))];
        make_runnable(child);
        trap_as(child, SYS_ENV_EXIT, 0, 0);
        ASSERT_EQ(child->status, ENV_STATUS_ZOMBIE);
    }
    EXPECT_EQ(id, ERR_NO_FREE_ENV);
    uint32_t free_slots = 0;
    for (uint32_t i = 0; i < NENV; i++) free_slots += envs[i].status == ENV_STATUS_FREE;
    EXPECT_EQ(free_slots, RESERVED_SLOTS);
}

// Every way an environment makes the kernel take a page stops at the reserve
// for a limited caller, with ERR_NO_MEM and nothing changed, and goes on for
// the shell.
TEST_F(EnvReserveTest, LimitedEnvironmentsStopShortOfTheReservedPages) {
    constexpr uint32_t COW_VA = 0x00600000;       // copy-on-write, shared with a child
    constexpr uint32_t NEW_TABLE_VA = 0x20000000; // a region with no page table yet
    // owner's page at COW_VA, shared copy-on-write with its child: writing it
    // takes a copy.
    auto share_copy_on_write = [&](Env *owner, Env *child) {
        ASSERT_EQ(trap_as(owner, SYS_MEM_ALLOC, 0, COW_VA, PTE_DIRTY), 0);
        sim_set_curenv(owner);
        ASSERT_EQ(trap(SYS_MEM_MAP, 0, COW_VA, child->id, COW_VA, PTE_COW), 0);
        ASSERT_EQ(trap(SYS_MEM_MAP, 0, COW_VA, 0, COW_VA, PTE_COW), 0);
    };
    Env *shell = at_rank(ENV_RANK_LIMITED - 1);
    Env *command = fork_as(shell);
    share_copy_on_write(command, fork_as(command));
    share_copy_on_write(shell, command);

    uint32_t va = HOG_VA;
    EXPECT_EQ(alloc_until_refused(command, &va), ERR_NO_MEM);
    EXPECT_EQ(page_free_count(), RESERVED_PAGES);

    struct Row {
        const char *what;
        std::function<int32_t(Env *)> call;
    } rows[] = {
        {"a page", [&](Env *e) { return trap_as(e, SYS_MEM_ALLOC, 0, va, PTE_DIRTY); }},
        {"a page table",
         [&](Env *e) {
             sim_set_curenv(e);
             return trap(SYS_MEM_MAP, 0, COW_VA, 0, NEW_TABLE_VA, 0);
         }},
        {"an address space", [&](Env *e) { return trap_as(e, SYS_EXOFORK); }},
        {"a copy-on-write copy",
         [&](Env *e) {
             sim_set_curenv(e);
             return trap(SYS_MEM_MAP, 0, COW_VA, 0, COW_VA, PTE_DIRTY);
         }},
    };
    for (const Row &r : rows) {
        uint32_t free_pages = page_free_count();
        EXPECT_EQ(r.call(command), ERR_NO_MEM) << r.what;
        EXPECT_EQ(page_free_count(), free_pages) << r.what;
    }
    for (const Row &r : rows) EXPECT_GE(r.call(shell), 0) << r.what;
    va += PAGE_SIZE;
    EXPECT_EQ(alloc_until_refused(shell, &va), ERR_NO_MEM);
    EXPECT_EQ(page_free_count(), 0u);
}

// Ending the offending tree gives back everything it held: the next command
// can take as much again.
TEST_F(EnvReserveTest, TheReserveComesBackWhenTheTreeEnds) {
    Env *shell = at_rank(ENV_RANK_LIMITED - 1);
    uint32_t free_pages = page_free_count(), free_envs = env_free_count();
    auto hog = [&] {
        Env *command = fork_as(shell);
        Env *below = fork_as(command);
        EXPECT_EQ(fork_until_refused(command), ERR_NO_FREE_ENV);
        uint32_t va = HOG_VA;
        EXPECT_EQ(alloc_until_refused(below, &va), ERR_NO_MEM);
        EXPECT_EQ(env_free_count(), RESERVED_ENVS);
        EXPECT_EQ(page_free_count(), RESERVED_PAGES);
        return command;
    };
    Env *command = hog();
    uint32_t took = free_pages - page_free_count();
    EXPECT_EQ(trap_as(shell, SYS_ENV_DESTROY, command->id), 0);
    EXPECT_EQ(trap_as(shell, SYS_ENV_DESTROY, command->id), 0); // reaped
    EXPECT_EQ(page_free_count(), free_pages);
    EXPECT_EQ(env_free_count(), free_envs);
    hog();
    EXPECT_EQ(free_pages - page_free_count(), took);
}

} // namespace
