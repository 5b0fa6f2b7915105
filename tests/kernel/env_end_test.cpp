// How environments end: zombies that keep id and exit code for their parent,
// reaping, children left behind, and ids that stay positive and distinct.
#include <set>

#include "syscall_test_support.h"

namespace {

struct EnvEndTest : SyscallTest {
    // Runs a trap as e, which becomes current for it.
    int32_t trap_as(Env *e, uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0) {
        sim_set_curenv(e);
        return trap(number, a1, a2);
    }
    void make_runnable(Env *e) {
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
    }
};

TEST_F(EnvEndTest, ExitLeavesAZombieForTheParentToReap) {
    make_runnable(child);
    uint32_t id = child->id;
    Page *pp = map_new_page(child, 0x00500000, PTE_DIRTY);
    EXPECT_EQ(pp->ref_count, 1);
    trap_as(child, SYS_ENV_EXIT, 0, 5); // does not return to the child
    EXPECT_EQ(child->status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(child->id, id);
    EXPECT_EQ(child->exit_code, 5);
    // Address space, pages and address-space id are released at once.
    EXPECT_EQ(child->page_dir, nullptr);
    EXPECT_EQ(pp->ref_count, 0);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{me, stranger}));
    EXPECT_NE(curenv, child);

    EXPECT_EQ(trap_as(me, SYS_ENV_DESTROY, id), 0);
    EXPECT_EQ(child->status, ENV_STATUS_FREE);
    EXPECT_EQ(trap_as(me, SYS_ENV_DESTROY, id), ERR_BAD_ENV);
}

TEST_F(EnvEndTest, EndingHowSetsTheExitCode) {
    make_runnable(child);
    EXPECT_EQ(trap_as(me, SYS_ENV_DESTROY, child->id), 0);
    EXPECT_EQ(child->exit_code, EXIT_CODE_DESTROYED);
    Env *other = make_env(me->id);
    make_runnable(other);
    sim_set_curenv(other);
    sim_trap(trap_frame(SYS_SET_ENV_VAR, 0, unmapped_user_page(), uva("v"), 1));
    EXPECT_EQ(other->status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(other->exit_code, EXIT_CODE_FAULT);
}

TEST_F(EnvEndTest, EveryOtherCallNamingAZombieFailsAndChangesNothing) {
    uint32_t id = child->id;
    ASSERT_EQ(trap(SYS_ENV_DESTROY, id), 0);
    ASSERT_EQ(child->status, ENV_STATUS_ZOMBIE);
    uint8_t *page = top_page();
    ASSERT_NE(page, nullptr);
    uint32_t buf = uva(page);
    struct Row {
        const char *what;
        uint32_t number, a1, a2, a3;
    } rows[] = {
        {"exit", SYS_ENV_EXIT, id, 1, 0},
        {"status", SYS_SET_ENV_STATUS, id, ENV_STATUS_RUNNABLE, 0},
        {"write-fault entry", SYS_SET_TLB_MOD_ENTRY, id, 0x00400000, 0},
        {"mem_alloc", SYS_MEM_ALLOC, id, 0x00500000, PTE_DIRTY},
        {"mem_unmap", SYS_MEM_UNMAP, id, 0x00500000, 0},
        {"set_trapframe", SYS_SET_TRAPFRAME, id, buf, 0},
        {"message", SYS_IPC_TRY_SEND, id, 7, 0},
        {"get_env_dir", SYS_GET_ENV_DIR, id, buf, 0},
        {"var count", SYS_GET_ENV_VAR_COUNT, id, 0, 0},
    };
    for (const Row &r : rows) {
        auto before = bytes_of(*child);
        EXPECT_EQ(trap(r.number, r.a1, r.a2, r.a3), ERR_BAD_ENV) << r.what;
        EXPECT_EQ(bytes_of(*child), before) << r.what;
        EXPECT_EQ(run_queue(), (std::vector<Env *>{me, stranger})) << r.what;
    }
}

TEST_F(EnvEndTest, OnlyTheParentReapsAndWithoutOneNothingWaits) {
    Env *strangers_child = make_env(stranger->id);
    make_runnable(strangers_child);
    uint32_t id = strangers_child->id;
    trap_as(strangers_child, SYS_ENV_EXIT, 0, 3);
    ASSERT_EQ(strangers_child->status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(trap_as(me, SYS_ENV_DESTROY, id), ERR_BAD_ENV);
    EXPECT_EQ(strangers_child->status, ENV_STATUS_ZOMBIE);
    // A root has no parent to wait for it: its slot is freed when it ends.
    trap_as(stranger, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(stranger->status, ENV_STATUS_FREE);
    // And its zombie child goes with it.
    EXPECT_EQ(strangers_child->status, ENV_STATUS_FREE);
}

// A parent that ends leaves no child that nobody may act on: one that could
// only be woken by it is ended, the others go to its own parent, which may
// act on them and need not reap them.
TEST_F(EnvEndTest, ChildrenOfAnEndingEnvironment) {
    Env *parent = make_env(me->id);
    make_runnable(parent);
    Env *never_ran = make_env(parent->id);
    Env *waiting = make_env(parent->id);
    Env *running = make_env(parent->id);
    make_runnable(running);
    Env *zombie = make_env(parent->id);
    make_runnable(zombie);
    trap_as(zombie, SYS_ENV_EXIT, 0, 1);
    ASSERT_EQ(zombie->status, ENV_STATUS_ZOMBIE);
    sim_set_curenv(waiting);
    make_runnable(waiting);
    sim_trap(trap_frame(SYS_IPC_RECV, 0));
    ASSERT_TRUE(waiting->ipc_receiving);

    trap_as(parent, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(parent->status, ENV_STATUS_ZOMBIE); // me lives: it may reap it
    EXPECT_EQ(never_ran->status, ENV_STATUS_FREE);
    EXPECT_EQ(zombie->status, ENV_STATUS_FREE);
    for (Env *kept : {waiting, running}) {
        EXPECT_TRUE(kept->status == ENV_STATUS_RUNNABLE || kept->status == ENV_STATUS_NOT_RUNNABLE);
        EXPECT_EQ(kept->parent_id, me->id);
        Env *out;
        sim_set_curenv(me);
        EXPECT_EQ(envid2env(kept->id, &out, 1), 0);
    }
    // The handed-on child ends without leaving a zombie behind.
    trap_as(running, SYS_ENV_EXIT, 0, 0);
    EXPECT_EQ(running->status, ENV_STATUS_FREE);
    // A message still reaches the one that waits.
    EXPECT_EQ(trap_as(me, SYS_IPC_TRY_SEND, waiting->id, 9), 0);
    EXPECT_EQ(waiting->ipc_value, 9u);
}

// Ctrl-C ends a program with sys_env_destroy: what it made goes with it, at
// any depth, running, waiting or never started, and the zombies below it are
// freed. Only the program itself is left, a zombie for its parent to reap.
TEST_F(EnvEndTest, DestroyEndsEverythingBelow) {
    uint32_t free_pages = page_free_count(), free_envs = env_free_count();
    Env *program = make_env(me->id);
    make_runnable(program);
    Env *running = make_env(program->id);
    make_runnable(running);
    Env *waiting = make_env(program->id);
    Env *never_ran = make_env(program->id);
    Env *zombie = make_env(program->id);
    make_runnable(zombie);
    trap_as(zombie, SYS_ENV_EXIT, 0, 1);
    Env *grandchild = make_env(running->id);
    make_runnable(grandchild);
    map_new_page(grandchild, 0x00500000, PTE_DIRTY);
    Env *zombie_below = make_env(waiting->id);
    make_runnable(zombie_below);
    trap_as(zombie_below, SYS_ENV_EXIT, 0, 2);
    make_runnable(waiting);
    trap_as(waiting, SYS_IPC_RECV, 0);
    ASSERT_TRUE(waiting->ipc_receiving);
    ASSERT_EQ(zombie->status, ENV_STATUS_ZOMBIE);
    ASSERT_EQ(zombie_below->status, ENV_STATUS_ZOMBIE);

    uint32_t id = program->id;
    EXPECT_EQ(trap_as(me, SYS_ENV_DESTROY, id), 0);
    EXPECT_EQ(program->status, ENV_STATUS_ZOMBIE);
    EXPECT_EQ(program->exit_code, EXIT_CODE_DESTROYED);
    for (Env *e : {running, waiting, never_ran, zombie, grandchild, zombie_below})
        EXPECT_EQ(e->status, ENV_STATUS_FREE) << "slot " << (e - envs);
    EXPECT_EQ(run_queue(), (std::vector<Env *>{me, stranger}));
    EXPECT_EQ(env_child_count(program), 0u);
    EXPECT_EQ(trap_as(me, SYS_ENV_DESTROY, id), 0); // reaped
    EXPECT_EQ(page_free_count(), free_pages);
    EXPECT_EQ(env_free_count(), free_envs);
    EXPECT_EQ(env_child_count(me), 1u); // child
}

// A program makes as many children as it can and ends without running them:
// afterwards the next program can make as many again.
TEST_F(EnvEndTest, ChildrenThatNeverRanAreReclaimed) {
    auto fork_all = [&](Env *parent) {
        int made = 0;
        sim_set_curenv(parent);
        while (trap(SYS_EXOFORK) > 0) made++;
        EXPECT_EQ(static_cast<int32_t>(frame().regs[REG_V0]), ERR_NO_FREE_ENV);
        return made;
    };
    uint32_t free_pages = page_free_count();
    int first = fork_all(me);
    EXPECT_GT(first, 200);
    trap_as(me, SYS_ENV_EXIT, 0, 0);
    // Every child's directory is back, and those of me and its first child.
    EXPECT_EQ(page_free_count(), free_pages + 2);
    Env *next = make_current_env();
    EXPECT_EQ(fork_all(next), first + 1); // me's first child is gone too
}

TEST_F(EnvEndTest, IdsStayPositiveAndNonzeroAcrossTheWrap) {
    const uint32_t slot = NENV - 1;
    env_set_slot_generation(slot, ENV_GENERATION_MAX - 1);
    std::set<uint32_t> ids;
    for (int i = 0; i < 3; i++) {
        Env *e = nullptr;
        ASSERT_EQ(env_alloc_in_slot(&e, me->id, slot), 0) << i;
        uint32_t id = e->id;
        EXPECT_GT(static_cast<int32_t>(id), 0);
        ids.insert(id);
        ASSERT_EQ(trap(SYS_ENV_DESTROY, id), 0);
        ASSERT_EQ(trap(SYS_ENV_DESTROY, id), 0); // reaped
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_TRUE(ids.count(ENV_GENERATION_MAX << ENV_GENERATION_SHIFT | slot));
    EXPECT_TRUE(ids.count(1u << ENV_GENERATION_SHIFT | slot)); // wrapped, not 0
}

// Slot 0's first id is not 0, which would mean "the caller".
TEST_F(EnvEndTest, SlotZeroNeverGetsIdZero) {
    EXPECT_EQ(me, &envs[0]);
    EXPECT_NE(me->id, 0u);
    env_set_slot_generation(0, ENV_GENERATION_MAX);
    trap(SYS_ENV_DESTROY, 0);
    Env *again = nullptr;
    ASSERT_EQ(env_alloc_in_slot(&again, 0, 0), 0);
    ASSERT_EQ(again, &envs[0]);
    EXPECT_EQ(again->id, 1u << ENV_GENERATION_SHIFT);
}

} // namespace
