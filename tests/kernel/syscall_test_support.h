// Helpers shared by the system-call tests: environments in the usual roles,
// test memory at the edges of the user range, and views of the kernel's
// records (run queue, page-table entries, raw bytes) to compare before and after.
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/syscalls.h"
#include "kernel/core/env.h"
#include "kernel/core/pmap.h"
#include "kernel_test_env.h"

// One page of test memory at exactly va (qemu may ignore a fixed request that
// collides, so the address is checked). Stays mapped for the whole run.
inline uint8_t *map_page_at(uint32_t va) {
    void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(va));
    void *got = mmap(want, PAGE_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return got == want ? static_cast<uint8_t *>(got) : nullptr;
}

// The last page below USER_VA_TOP and the first page at USER_VA_LOW.
inline uint8_t *top_page() {
    static uint8_t *page = map_page_at(USER_VA_TOP - PAGE_SIZE);
    return page;
}
inline uint8_t *bottom_page() {
    static uint8_t *page = map_page_at(USER_VA_LOW);
    return page;
}

// An address inside the user range with no memory behind it.
inline uint32_t unmapped_user_page() {
    static uint32_t va = [] {
        void *p = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(p, PAGE_SIZE);
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    }();
    return va;
}

inline std::vector<Env *> run_queue() {
    std::vector<Env *> order;
    for (Env *e = env_sched_list.first; e; e = e->sched_link.next) order.push_back(e);
    return order;
}

// The page-table entry for va in e's address space, 0 when there is none.
inline Pte pte_at(const Env *e, uint32_t va) {
    Pte *pte = pgdir_walk(e->page_dir, va);
    return pte ? *pte : 0;
}

template <typename T> std::vector<uint8_t> bytes_of(const T &x) {
    const auto *p = reinterpret_cast<const uint8_t *>(&x);
    return std::vector<uint8_t>(p, p + sizeof x);
}

// The usual cast: `me` is current and runnable, `child` is its child (not
// runnable), `stranger` belongs to nobody and is runnable, so the scheduler
// always has someone to resume when `me` gives up the processor.
struct SyscallTest : KernelTest {
    Env *me = nullptr;
    Env *child = nullptr;
    Env *stranger = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        me = make_current_env();
        child = make_env(me->id);
        stranger = make_env();
        stranger->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, stranger);
    }

    // A fresh environment (parent_id's child), runnable.
    Env *runnable_env(uint32_t parent_id = 0) {
        Env *e = make_env(parent_id);
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
        return e;
    }

    // Runs a trap as e, which is current for it; then `me` is again.
    int32_t trap_as(Env *e, uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0) {
        sim_set_curenv(e);
        int32_t r = trap(number, a1, a2);
        sim_set_curenv(me);
        return r;
    }

    // A fresh page mapped in e at va with perm; the Page it maps.
    Page *map_new_page(Env *e, uint32_t va, Pte perm) {
        Page *pp = nullptr;
        EXPECT_EQ(page_alloc(&pp), 0);
        EXPECT_EQ(page_insert(e->page_dir, e->asid, pp, va, perm), 0);
        return pp;
    }
};
