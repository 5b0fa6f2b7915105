// Environments: ids, the permission rule, allocation and ending, the run queue.
#include <set>

#include "abi/errors.h"
#include "kernel/core/pmap.h"
#include "kernel_test_env.h"

using EnvTest = KernelTest;

// All five environments stay alive together, so the two sets reach size 5 only if no id and no
// asid repeats.
TEST_F(EnvTest, AllocGivesUniqueIdsAnAsidAndAnAddressSpace) {
    std::set<uint32_t> ids, asids;
    for (int i = 0; i < 5; i++) {
        Env *e = make_env();
        ASSERT_NE(e, nullptr);
        // An id of 0 would be ambiguous: envid2env reads 0 as the caller.
        EXPECT_NE(e->id, 0u);
        EXPECT_EQ(envx(e->id), static_cast<uint32_t>(e - envs));
        EXPECT_NE(e->page_dir, nullptr);
        EXPECT_EQ(e->status, ENV_STATUS_NOT_RUNNABLE);
        EXPECT_STREQ(e->dir, "/");
        EXPECT_EQ(e->var_count, 0);
        ids.insert(e->id);
        asids.insert(e->asid);
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(asids.size(), 5u);
}

// Free slots are taken in the order they were freed: a slot, and so an id of
// it, comes round again only after every other free slot was taken.
TEST_F(EnvTest, AFreedSlotIsTakenAgainOnlyAfterEveryOtherFreeSlot) {
    Env *first = make_env();
    uint32_t old_id = first->id;
    env_destroy(first);
    std::set<Env *> between;
    // Each one is ended at once, so at most one environment is alive and the loop does not hang on
    // the number of address-space ids.
    for (uint32_t i = 0; i < NENV - 1; i++) {
        Env *e = make_env();
        ASSERT_NE(e, first) << "after " << i << " others";
        between.insert(e);
        env_destroy(e);
    }
    // A smaller set would mean that some slot came round early, even if it was not the first one.
    EXPECT_EQ(between.size(), NENV - 1);
    Env *again = make_env();
    EXPECT_EQ(again, first);
    // The slot is the same but the id must differ, so that an id kept from before does not reach
    // the newcomer. The lookup below passes checkperm 0: it fails because the id is stale, not for
    // want of permission.
    EXPECT_NE(again->id, old_id);
    Env *out;
    EXPECT_EQ(envid2env(old_id, &out, 0), ERR_BAD_ENV);
}

TEST_F(EnvTest, Envid2envZeroMeansTheCaller) {
    Env *me = make_current_env();
    Env *out = nullptr;
    EXPECT_EQ(envid2env(0, &out, 1), 0);
    EXPECT_EQ(out, me);
}

// With checkperm set, the caller reaches itself and its direct children. The grandchild carries
// the child's id as its parent, so it is refused like the stranger; with checkperm 0 both are
// found.
TEST_F(EnvTest, Envid2envPermissionRule) {
    Env *parent = make_current_env();
    Env *child = make_env(parent->id);
    Env *stranger = make_env();
    Env *grandchild = make_env(child->id);
    struct Row {
        Env *target;
        int checkperm;
        int32_t expected;
    } rows[] = {
        {parent, 1, 0},
        {child, 1, 0},
        {stranger, 1, ERR_BAD_ENV},
        {grandchild, 1, ERR_BAD_ENV},
        {stranger, 0, 0},
        {grandchild, 0, 0},
    };
    for (const Row &r : rows) {
        Env *out = nullptr;
        EXPECT_EQ(envid2env(r.target->id, &out, r.checkperm), r.expected)
            << "target slot " << (r.target - envs) << " checkperm " << r.checkperm;
        if (r.expected == 0) {
            EXPECT_EQ(out, r.target);
        }
    }
}

// A program the boot command line granted kernel mode could write any memory
// anyway: it may act on any live environment (the machine tests end the file
// server so).
TEST_F(EnvTest, Envid2envLetsAKernelModeCallerActOnAnyEnvironment) {
    Env *boot = make_current_env();
    boot->flags |= ENV_FLAG_KERNEL_MODE;
    Env *stranger = make_env();
    // The inner call makes a child of boot, the outer one a child of that child: kinship alone
    // would not let boot reach it.
    Env *grandchild = make_env(make_env(boot->id)->id);
    for (Env *target : {stranger, grandchild}) {
        Env *out = nullptr;
        EXPECT_EQ(envid2env(target->id, &out, 1), 0) << "target slot " << (target - envs);
        EXPECT_EQ(out, target);
    }
    // Taking the flag away brings the refusal back, which shows that the flag alone had let the
    // caller through.
    boot->flags &= ~ENV_FLAG_KERNEL_MODE;
    Env *out;
    EXPECT_EQ(envid2env(stranger->id, &out, 1), ERR_BAD_ENV);
}

TEST_F(EnvTest, Envid2envRefusesFreeSlotsAndStaleIds) {
    make_current_env();
    Env *out;
    // The shift binds tighter than the or, so bit 20 is set in whatever id the last slot holds.
    // That keeps the value from being 0, which would mean the caller and succeed.
    EXPECT_EQ(envid2env(envs[NENV - 1].id | 1u << 20, &out, 0), ERR_BAD_ENV);
    Env *gone = make_env();
    uint32_t id = gone->id;
    env_destroy(gone);
    EXPECT_EQ(envid2env(id, &out, 0), ERR_BAD_ENV);
}

TEST_F(EnvTest, DestroyReleasesEveryPageAndLeavesTheQueue) {
    make_current_env();
    // Counted before e exists, so the equality after the destroy covers its page directory, the
    // page table made for 0x00500000 and the mapped page.
    uint32_t free_before = page_free_count();
    Env *e = make_env();
    Page *pp;
    ASSERT_EQ(page_alloc(&pp), 0);
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00500000, PTE_DIRTY), 0);
    e->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, e);

    env_destroy(e);
    EXPECT_EQ(e->status, ENV_STATUS_FREE);
    EXPECT_EQ(page_free_count(), free_before);
    for (Env *q = env_sched_list.first; q; q = q->sched_link.next) EXPECT_NE(q, e);
}

TEST_F(EnvTest, AllocFailsCleanlyWhenAddressSpaceIdsRunOut) {
    int made = 0;
    Env *e;
    int32_t r;
    while ((r = env_alloc(&e, 0)) == 0) made++;
    EXPECT_EQ(r, ERR_NO_FREE_ENV);
    EXPECT_EQ(made, 256); // one per address-space id
}

// The run queue: a tail queue whose head keeps the address of the last next link.
struct RunQueueTest : KernelTest {
    // A queue of the fixture's own. make_env puts nothing on the run queue, so the single
    // sched_link of each environment is free for use here.
    EnvQueue q;
    Env *a, *b, *c;
    void SetUp() override {
        KernelTest::SetUp();
        env_queue_init(&q);
        a = make_env();
        b = make_env();
        c = make_env();
    }
    // Follows the next links only; a wrong last or prev_next does not show here, so the tests
    // check those directly or by a further append.
    std::vector<Env *> order() {
        std::vector<Env *> v;
        for (Env *e = q.first; e; e = e->sched_link.next) v.push_back(e);
        return v;
    }
};

TEST_F(RunQueueTest, EmptyQueueLastPointsAtFirst) {
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, &q.first);
}

TEST_F(RunQueueTest, AppendKeepsOrderAndLinks) {
    env_queue_append(&q, a);
    env_queue_append(&q, b);
    env_queue_append(&q, c);
    EXPECT_EQ(order(), (std::vector<Env *>{a, b, c}));
    // prev_next is the address of the pointer that leads to the element: q.first for a, a's next
    // link for b. An unlink can patch that pointer without walking the queue.
    EXPECT_EQ(a->sched_link.prev_next, &q.first);
    EXPECT_EQ(b->sched_link.prev_next, &a->sched_link.next);
    EXPECT_EQ(q.last, &c->sched_link.next);
}

TEST_F(RunQueueTest, UnlinkFromEachPosition) {
    struct Row {
        int victim;
        std::vector<int> rest;
    } rows[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
    for (const Row &r : rows) {
        env_queue_init(&q);
        Env *all[] = {a, b, c};
        for (Env *e : all) env_queue_append(&q, e);
        env_queue_unlink(&q, all[r.victim]);
        std::vector<Env *> expected;
        for (int i : r.rest) expected.push_back(all[i]);
        EXPECT_EQ(order(), expected) << "unlinking " << r.victim;
        // Appending afterwards lands at the true tail.
        env_queue_append(&q, all[r.victim]);
        // With victim 2 the tail falls back to b, and appending c gives a, b, c again. Had last
        // still pointed into c, c would have been linked to itself and lost from the queue.
        expected.push_back(all[r.victim]);
        EXPECT_EQ(order(), expected);
    }
}

TEST_F(RunQueueTest, UnlinkTheOnlyElementEmptiesTheQueue) {
    env_queue_append(&q, a);
    env_queue_unlink(&q, a);
    EXPECT_EQ(q.first, nullptr);
    // If last still pointed into a, the next append would write there and first would stay null.
    EXPECT_EQ(q.last, &q.first);
}
