// The environment table: ids, address spaces, the run queue, ending.
#include "kernel/core/env.h"

#include <cstring>

#include "abi/errors.h"
#include "kernel/arch/arch.h"
#include "kernel/core/console.h"
#include "kernel/core/pmap.h"
#include "kernel/core/sched.h"

Env *envs;
Env *curenv;
EnvQueue env_sched_list;

namespace {

constexpr uint32_t NASID = 256; // the TLB's address-space id field is 8 bits

Env *env_free_list; // linked through free_link.next, lowest slot first
uint32_t asid_bitmap[NASID / 32];
uint32_t generation; // makes ids unique over time

int32_t asid_alloc(uint32_t *out) {
    for (uint32_t i = 0; i < NASID; i++) {
        if (!(asid_bitmap[i / 32] & (1u << (i % 32)))) {
            asid_bitmap[i / 32] |= 1u << (i % 32);
            *out = i;
            return 0;
        }
    }
    return ERR_NO_FREE_ENV;
}

void asid_free(uint32_t asid) {
    asid_bitmap[asid / 32] &= ~(1u << (asid % 32));
}

uint32_t make_envid(const Env *e) {
    // The generation sits above the slot number, so an id never repeats
    // soon and is never 0 (which means "the caller").
    return (++generation << (LOG2_NENV + 1)) | static_cast<uint32_t>(e - envs);
}

} // namespace

void env_queue_init(EnvQueue *q) {
    q->first = nullptr;
    q->last = &q->first;
}

void env_queue_append(EnvQueue *q, Env *e) {
    e->sched_link.next = nullptr;
    e->sched_link.prev_next = q->last;
    *q->last = e;
    q->last = &e->sched_link.next;
}

void env_queue_unlink(EnvQueue *q, Env *e) {
    if (e->sched_link.next)
        e->sched_link.next->sched_link.prev_next = e->sched_link.prev_next;
    else
        q->last = e->sched_link.prev_next;
    *e->sched_link.prev_next = e->sched_link.next;
}

void env_init() {
    env_free_list = nullptr;
    for (uint32_t i = NENV; i-- > 0;) {
        envs[i].status = ENV_STATUS_FREE;
        envs[i].free_link.next = env_free_list;
        env_free_list = &envs[i];
    }
    env_queue_init(&env_sched_list);
    memset(asid_bitmap, 0, sizeof asid_bitmap);
    generation = 0;
    curenv = nullptr;
}

int32_t envid2env(uint32_t envid, Env **out, int checkperm) {
    if (envid == 0) {
        *out = curenv;
        return 0;
    }
    Env *e = &envs[envx(envid)];
    if (e->status == ENV_STATUS_FREE || e->id != envid) return ERR_BAD_ENV;
    if (checkperm && e != curenv && e->parent_id != curenv->id) return ERR_BAD_ENV;
    *out = e;
    return 0;
}

int32_t env_alloc(Env **out, uint32_t parent_id) {
    if (!env_free_list) return ERR_NO_FREE_ENV;
    uint32_t asid;
    if (int32_t r = asid_alloc(&asid); r < 0) return r;
    Pte *pgdir;
    if (int32_t r = pgdir_create(&pgdir); r < 0) {
        asid_free(asid);
        return r;
    }
    Env *e = env_free_list;
    env_free_list = e->free_link.next;

    memset(e, 0, sizeof *e);
    e->id = make_envid(e);
    e->asid = asid;
    e->parent_id = parent_id;
    e->status = ENV_STATUS_NOT_RUNNABLE;
    e->page_dir = pgdir;
    e->priority = 1;
    e->dir[0] = '/';
    e->trap_frame.regs[REG_SP] = USER_STACK_TOP;
    e->trap_frame.cp0_status = STATUS_IM7 | STATUS_UM | STATUS_EXL | STATUS_IE;
    *out = e;
    return 0;
}

void env_destroy(Env *e) {
    if (e->status == ENV_STATUS_RUNNABLE) env_queue_unlink(&env_sched_list, e);
    pgdir_destroy(e->page_dir, e->asid);
    // The windows are not user mappings: their translations go with the id.
    arch_tlb_flush_asid(e->asid);
    asid_free(e->asid);
    e->page_dir = nullptr;
    e->status = ENV_STATUS_FREE;
    e->free_link.next = env_free_list;
    env_free_list = e;
    if (e == curenv) {
        curenv = nullptr;
        schedule(1);
    }
}

void env_exit(Env *e, int32_t /*code*/) {
    env_destroy(e);
}

namespace {

// The frame copy of every switch: each word stored as soon as it is loaded
// (the empty asm keeps the compiler from hoisting all the loads and spilling).
void copy_frame(TrapFrame *dst, const TrapFrame *src) {
    auto *d = reinterpret_cast<uint32_t *>(dst);
    const auto *s = reinterpret_cast<const uint32_t *>(src);
#pragma GCC unroll 38
    for (uint32_t i = 0; i < sizeof(TrapFrame) / sizeof(uint32_t); i++) {
        uint32_t word = s[i];
        asm("" : "+r"(word));
        d[i] = word;
    }
}

} // namespace

void env_run(Env *e) {
    if (curenv) copy_frame(&curenv->trap_frame, arch_trap_frame());
    curenv = e;
    arch_switch_address_space(e);
    env_enforce_frame_mode(e, &e->trap_frame);
    arch_env_resume(e);
}
