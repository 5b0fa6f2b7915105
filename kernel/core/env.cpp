// The environment table: ids, address spaces, the run queue, ending.
#include "kernel/core/env.h"

#include <array>
#include <cstddef>
#include <cstdint>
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
// Per slot, the generation of its last id: a slot's ids differ until it has
// been reused ENV_GENERATION_MAX times.
uint32_t slot_generation[NENV];
// One past the highest slot ever taken: every slot from here up is free, so
// scans for an environment's children stop here.
uint32_t slots_used;
// One saved frame per slot, where no address space maps it, each padded to
// a power of two: a slot's frame is a shift away, on every switch.
struct alignas(256) SavedFrame {
    TrapFrame frame;
};
std::array<SavedFrame, NENV> frames;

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

// The slot's next generation sits above the slot number. Generations run
// from 1 to ENV_GENERATION_MAX and then start again at 1, so an id is never 0
// (which means "the caller") and never has bit 31 set (it would read as an
// error code).
uint32_t make_envid(const Env *e) {
    auto slot = static_cast<uint32_t>(e - envs);
    uint32_t generation = slot_generation[slot] % ENV_GENERATION_MAX + 1;
    slot_generation[slot] = generation;
    return generation << ENV_GENERATION_SHIFT | slot;
}
static_assert((ENV_GENERATION_MAX << ENV_GENERATION_SHIFT | (NENV - 1)) <= INT32_MAX);

bool is_live(const Env *e) {
    return e->status == ENV_STATUS_RUNNABLE || e->status == ENV_STATUS_NOT_RUNNABLE;
}

// The live environment with this id, or null.
Env *live_env(uint32_t id) {
    Env *e = &envs[envx(id)];
    return id != 0 && e->id == id && is_live(e) ? e : nullptr;
}

void free_slot(Env *e) {
    e->status = ENV_STATUS_FREE;
    e->id = 0;
    e->free_link.next = env_free_list;
    env_free_list = e;
}

Env *take_free_slot(uint32_t slot) {
    for (Env **link = &env_free_list; *link; link = &(*link)->free_link.next) {
        Env *e = *link;
        if (slot == ENV_ANY_SLOT || e == &envs[slot]) {
            *link = e->free_link.next;
            return e;
        }
    }
    return nullptr;
}

} // namespace

TrapFrame *env_frame(const Env *e) {
    // By the id's slot, a mask away, where the record's place in the table
    // would take a division.
    return &frames[envx(e->id)].frame;
}

void env_set_slot_generation(uint32_t slot, uint32_t generation) {
    slot_generation[slot] = generation;
}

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
    memset(slot_generation, 0, sizeof slot_generation);
    slots_used = 0;
    curenv = nullptr;
}

int32_t envid2env(uint32_t envid, Env **out, int checkperm) {
    if (envid == 0) {
        *out = curenv;
        return 0;
    }
    // Zombies are gone but for their exit code: only reaping names them.
    Env *e = live_env(envid);
    if (!e) return ERR_BAD_ENV;
    if (checkperm && e != curenv && e->parent_id != curenv->id) return ERR_BAD_ENV;
    *out = e;
    return 0;
}

int32_t envid2zombie(uint32_t envid, Env **out) {
    Env *e = &envs[envx(envid)];
    if (envid == 0 || e->id != envid || e->status != ENV_STATUS_ZOMBIE) return ERR_BAD_ENV;
    if (e->parent_id != curenv->id) return ERR_BAD_ENV;
    *out = e;
    return 0;
}

int32_t env_alloc(Env **out, uint32_t parent_id) {
    return env_alloc_in_slot(out, parent_id, ENV_ANY_SLOT);
}

int32_t env_alloc_in_slot(Env **out, uint32_t parent_id, uint32_t slot) {
    if (slot != ENV_ANY_SLOT && (slot >= NENV || envs[slot].status != ENV_STATUS_FREE))
        return ERR_NO_FREE_ENV;
    if (!env_free_list) return ERR_NO_FREE_ENV;
    uint32_t asid;
    if (int32_t r = asid_alloc(&asid); r < 0) return r;
    Pte *pgdir;
    if (int32_t r = pgdir_create(&pgdir); r < 0) {
        asid_free(asid);
        return r;
    }
    Env *e = take_free_slot(slot);
    if (static_cast<uint32_t>(e - envs) >= slots_used)
        slots_used = static_cast<uint32_t>(e - envs) + 1;

    memset(e, 0, sizeof *e);
    e->id = make_envid(e);
    e->asid = asid;
    e->parent_id = parent_id;
    e->status = ENV_STATUS_NOT_RUNNABLE;
    e->page_dir = pgdir;
    e->priority = 1;
    e->dir[0] = '/';
    TrapFrame *tf = env_frame(e);
    *tf = {};
    tf->regs[REG_SP] = USER_STACK_TOP;
    tf->cp0_status = STATUS_IM7 | STATUS_UM | STATUS_EXL | STATUS_IE;
    arch_fpu_env_created(e);
    *out = e;
    return 0;
}

namespace {

// What becomes of the children of an environment that ends, so that none is
// left that nobody may act on:
// - zombie children are freed: nobody will reap them now;
// - a child that is not runnable and not waiting for a message could only be
//   woken by its parent: it is ended (this is the fate of children made by
//   exofork that never ran);
// - every other child is handed to the ending environment's parent, which may
//   then act on it, or, when there is none alive, becomes a root that only it
//   acts on (it can still run, or be woken by a message). Handed-on children
//   are marked ENV_FLAG_ADOPTED: their new parent never waited for them, so
//   when they end they are freed at once instead of becoming its zombies.
void settle_children(const Env *ending) {
    Env *grandparent = live_env(ending->parent_id);
    for (uint32_t i = 0; i < slots_used; i++) {
        Env *child = &envs[i];
        if (child->status == ENV_STATUS_FREE || child->parent_id != ending->id) continue;
        if (child->status == ENV_STATUS_ZOMBIE) {
            free_slot(child);
        } else if (child->status == ENV_STATUS_NOT_RUNNABLE && !child->ipc_receiving) {
            // Recursion depth is bounded by the live environments (one per
            // address-space id); ending is never for curenv here.
            env_end(child, EXIT_CODE_DESTROYED);
        } else {
            child->parent_id = grandparent ? grandparent->id : 0;
            child->flags |= ENV_FLAG_ADOPTED;
        }
    }
}

} // namespace

void env_end(Env *e, int32_t code) {
    if (e->status == ENV_STATUS_RUNNABLE) env_queue_unlink(&env_sched_list, e);
    pgdir_destroy(e->page_dir, e->asid);
    // The windows are not user mappings: their translations go with the id.
    arch_tlb_flush_asid(e->asid);
    asid_free(e->asid);
    arch_fpu_env_ended(e);
    e->page_dir = nullptr;
    e->ipc_receiving = 0;
    e->exit_code = code;
    // Not live from here on: its children see a parent that has ended.
    e->status = ENV_STATUS_ZOMBIE;
    settle_children(e);
    // The parent reads the exit code through USER_ENVS, then reaps the slot.
    bool awaited = !(e->flags & ENV_FLAG_ADOPTED) && live_env(e->parent_id);
    if (!awaited) free_slot(e);
    if (e == curenv) {
        curenv = nullptr;
        schedule(1);
    }
}

void env_reap(Env *zombie) {
    free_slot(zombie);
}

void env_destroy(Env *e) {
    env_end(e, EXIT_CODE_DESTROYED);
}

void env_exit(Env *e, int32_t code) {
    env_end(e, code);
}

namespace {

// The words of a frame that a resume loads: registers 1 to 25 and 28 to 31,
// hi, lo and the pc. Register 0 is wired to zero, k0 and k1 belong to the
// exception code (every trap overwrites them), the status word is set afresh
// from the flags at every resume, and the cause and bad address concern only
// the fault being served.
constexpr auto RESUMED_WORDS = [] {
    std::array<uint8_t, 32> words{};
    uint32_t n = 0;
    for (uint8_t r = 1; r < 32; r++)
        if (r != 26 && r != 27) words[n++] = r;
    words[n++] = offsetof(TrapFrame, hi) / sizeof(uint32_t);
    words[n++] = offsetof(TrapFrame, lo) / sizeof(uint32_t);
    words[n++] = offsetof(TrapFrame, cp0_epc) / sizeof(uint32_t);
    return words;
}();

// The frame copy of every switch, of the words a resume loads: each word
// stored as soon as it is loaded (the empty asm keeps the compiler from
// hoisting all the loads and spilling).
void save_frame(TrapFrame *dst, const TrapFrame *src) {
    auto *d = reinterpret_cast<uint32_t *>(dst);
    const auto *s = reinterpret_cast<const uint32_t *>(src);
#pragma GCC unroll 32
    for (uint32_t i : RESUMED_WORDS) {
        uint32_t word = s[i];
        asm("" : "+r"(word));
        d[i] = word;
    }
}

} // namespace

void env_run(Env *e) {
    if (curenv) save_frame(env_frame(curenv), arch_trap_frame());
    curenv = e;
    arch_switch_address_space(e);
    TrapFrame *tf = env_frame(e);
    env_enforce_frame_mode(e, tf);
    arch_env_resume(e, tf);
}
