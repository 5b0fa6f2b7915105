// The environment table: ids, address spaces, the run queue, ending.
#include "kernel/core/env.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/errors.h"
#include "kernel/arch/arch.h"
#include "kernel/core/console.h"
#include "kernel/core/mailbox.h"
#include "kernel/core/pmap.h"
#include "kernel/core/sched.h"
#include "kernel/sys_device.h"

Env *envs;
Env *curenv;
uint32_t env_ticks[NENV];
// Aligned to its size: the trap entry reaches its second word with the first one's high half.
alignas(8) EnvQueue env_sched_list;

namespace {

constexpr uint32_t NASID = 256; // the TLB's address-space id field is 8 bits

// Free slots, linked through free_link.next in the order they were freed: a
// new environment takes the one freed longest ago, so that a slot, and with
// it its next id, comes round again only after every other free slot has been
// taken (ARCHITECTURE.md: how long an id stays unused).
Env *free_head;
Env **free_tail; // where the next slot freed is linked
uint32_t free_slots;
uint32_t asid_bitmap[NASID / 32];
uint32_t free_asids;
// Per slot, the generation of its last id: a slot's ids differ until it has
// been reused ENV_GENERATION_MAX times.
uint32_t slot_generation[NENV];
// One past the highest slot ever taken: every slot from here up is free, so
// scans for an environment's children stop here.
uint32_t slots_used;

// Per slot, kernel-private: the rank (env_rank), and how many slots, live or
// zombie, name this one's environment as parent, so that one without children
// ends without a scan of the table.
uint8_t slot_rank[NENV];
uint16_t slot_children[NENV];
constexpr uint32_t RANK_MAX = UINT8_MAX;
// Per slot, kernel-private: the name it runs as (sys_get_env_info). Kept out
// of the Env records, whose layout programs read; only the kernel writes it.
char slot_names[NENV][ENV_NAME_MAX];

// The kernel allocates for itself (starting the file server again): nothing
// is held back, whoever curenv is.
bool kernel_allocating;
uint32_t restartable_id; // 0: none
const char *restartable_name;
void (*restart_hook)();
uint32_t ends_in_a_row; // of the restartable one without having received a message

// The environments env_destroy ends, found parents before children.
Env *doomed[NENV];

int32_t asid_alloc(uint32_t *out) {
    for (uint32_t i = 0; i < NASID; i++) {
        if (!(asid_bitmap[i / 32] & (1u << (i % 32)))) {
            asid_bitmap[i / 32] |= 1u << (i % 32);
            free_asids--;
            *out = i;
            return 0;
        }
    }
    return ERR_NO_FREE_ENV;
}

void asid_free(uint32_t asid) {
    asid_bitmap[asid / 32] &= ~(1u << (asid % 32));
    free_asids++;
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

// The environment with this id, live or a zombie, or null (a freed slot's id
// is 0). Children are counted by the parent found so.
Env *present_env(uint32_t id) {
    Env *e = &envs[envx(id)];
    return id != 0 && e->id == id ? e : nullptr;
}

uint32_t slot_of(const Env *e) {
    return static_cast<uint32_t>(e - envs);
}

void free_slot(Env *e) {
    if (Env *parent = present_env(e->parent_id)) slot_children[slot_of(parent)]--;
    e->status = ENV_STATUS_FREE;
    e->id = 0;
    e->free_link.next = nullptr;
    *free_tail = e;
    free_tail = &e->free_link.next;
    free_slots++;
}

// The slot freed longest ago, or the one asked for (a walk: only the file
// server asks, at its start).
Env *take_free_slot(uint32_t slot) {
    for (Env **link = &free_head; *link; link = &(*link)->free_link.next) {
        Env *e = *link;
        if (slot == ENV_ANY_SLOT || e == &envs[slot]) {
            *link = e->free_link.next;
            if (!*link) free_tail = link;
            free_slots--;
            return e;
        }
    }
    return nullptr;
}

} // namespace

std::array<SavedFrame, NENV> env_saved_frames;
constinit const std::array<uint32_t, ENV_FRAME_FLAGS + 1> env_frame_status_words = ENV_FRAME_STATUS;

TrapFrame *env_frame(const Env *e) {
    // By the id's slot, a mask away, where the record's place in the table
    // would take a division.
    return &env_saved_frames[envx(e->id)].frame;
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

void env_queue_prepend(EnvQueue *q, Env *e) {
    Env *first = q->first;
    e->sched_link.next = first;
    e->sched_link.prev_next = &q->first;
    if (first)
        first->sched_link.prev_next = &e->sched_link.next;
    else
        q->last = &e->sched_link.next;
    q->first = e;
}

// Each link read once: the stores through them could alias them.
void env_queue_unlink(EnvQueue *q, Env *e) {
    Env *next = e->sched_link.next;
    Env **prev_next = e->sched_link.prev_next;
    if (next)
        next->sched_link.prev_next = prev_next;
    else
        q->last = prev_next;
    *prev_next = next;
}

void env_init() {
    trace_reset();
    // Slot 0 first: the first program the boot command line starts gets it.
    free_head = nullptr;
    free_tail = &free_head;
    free_slots = 0;
    for (uint32_t i = 0; i < NENV; i++) {
        envs[i].id = 0;
        envs[i].parent_id = 0;
        free_slot(&envs[i]);
    }
    env_queue_init(&env_sched_list);
    memset(asid_bitmap, 0, sizeof asid_bitmap);
    free_asids = NASID;
    memset(slot_generation, 0, sizeof slot_generation);
    memset(slot_rank, 0, sizeof slot_rank);
    memset(slot_children, 0, sizeof slot_children);
    memset(slot_names, 0, sizeof slot_names);
    memset(env_ticks, 0, sizeof env_ticks);
    slots_used = 0;
    kernel_allocating = false;
    restartable_id = 0;
    restart_hook = nullptr;
    ends_in_a_row = 0;
    mailbox_init();
    curenv = nullptr;
}

uint32_t env_rank(const Env *e) {
    return slot_rank[slot_of(e)];
}

bool env_allocation_limited() {
    return curenv && !kernel_allocating && slot_rank[slot_of(curenv)] >= ENV_RANK_LIMITED;
}

uint32_t env_free_count() {
    return free_slots < free_asids ? free_slots : free_asids;
}

uint32_t env_child_count(const Env *e) {
    return slot_children[slot_of(e)];
}

void env_set_restartable(const Env *e, const char *name, void (*restart)()) {
    restartable_id = e->id;
    restartable_name = name;
    restart_hook = restart;
}

void env_set_name(const Env *e, const char *name) {
    char *to = slot_names[slot_of(e)];
    strncpy(to, name, ENV_NAME_MAX - 1);
    to[ENV_NAME_MAX - 1] = '\0';
}

const char *env_name(const Env *e) {
    return slot_names[slot_of(e)];
}

bool env_is_below(const Env *e, const Env *ancestor) {
    // Parent links lead up to a boot program (parent 0) or to a parent that
    // has ended; a chain is never longer than the table.
    uint32_t id = e->parent_id;
    for (uint32_t steps = 0; id != 0 && steps < NENV; steps++) {
        if (id == ancestor->id) return true;
        Env *p = present_env(id);
        if (!p) return false;
        id = p->parent_id;
    }
    return false;
}

bool env_may_end(const Env *e) {
    if (e == curenv || (curenv->flags & ENV_FLAG_KERNEL_MODE)) return true;
    if (env_is_below(e, curenv)) return true;
    // A program started from the shell (or deeper) may end what its parent
    // started beside it, and their trees: the shell's jobs, for kill. Never
    // the parent itself, nothing outside the parent's tree.
    if (slot_rank[slot_of(curenv)] < ENV_RANK_LIMITED) return false;
    Env *parent = live_env(curenv->parent_id);
    return parent && env_is_below(e, parent);
}

int32_t envid2env(uint32_t envid, Env **out, int checkperm) {
    if (envid == 0) {
        *out = curenv;
        return 0;
    }
    // Zombies are gone but for their exit code: only reaping names them.
    Env *e = live_env(envid);
    if (!e) return ERR_BAD_ENV;
    if (checkperm && e != curenv && e->parent_id != curenv->id &&
        !(curenv->flags & ENV_FLAG_KERNEL_MODE))
        return ERR_BAD_ENV;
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
    uint32_t available = env_free_count();
    if (available == 0) return ERR_NO_FREE_ENV;
    if ((available <= RESERVED_ENVS || free_slots <= RESERVED_SLOTS) && env_allocation_limited())
        return ERR_NO_FREE_ENV;
    uint32_t asid;
    if (int32_t r = asid_alloc(&asid); r < 0) return r;
    Pte *pgdir;
    if (int32_t r = pgdir_create(&pgdir); r < 0) {
        asid_free(asid);
        return r;
    }
    Env *e = take_free_slot(slot);
    uint32_t at = slot_of(e);
    if (at >= slots_used) slots_used = at + 1;
    uint32_t rank = 0;
    if (Env *parent = present_env(parent_id)) {
        uint32_t parent_rank = slot_rank[slot_of(parent)];
        rank = parent_rank < RANK_MAX ? parent_rank + 1 : RANK_MAX;
        slot_children[slot_of(parent)]++;
    }
    slot_rank[at] = static_cast<uint8_t>(rank);
    slot_children[at] = 0;
    // A fork runs its parent's program: it goes by the parent's name until
    // spawn (or the kernel, for a boot program) names what it loads.
    if (Env *parent = present_env(parent_id))
        memcpy(slot_names[at], slot_names[slot_of(parent)], ENV_NAME_MAX);
    else
        slot_names[at][0] = '\0';
    env_ticks[at] = 0;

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
// The scan stops once every child is found: one without children costs a test.
void settle_children(const Env *ending) {
    uint16_t &children = slot_children[slot_of(ending)];
    Env *grandparent = live_env(ending->parent_id);
    for (uint32_t i = 0; i < slots_used && children > 0; i++) {
        Env *child = &envs[i];
        if (child->status == ENV_STATUS_FREE || child->parent_id != ending->id) continue;
        if (child->status == ENV_STATUS_ZOMBIE) {
            free_slot(child);
        } else if (child->status == ENV_STATUS_NOT_RUNNABLE && !child->ipc_receiving) {
            // Recursion depth is bounded by the live environments (one per
            // address-space id); ending is never for curenv here.
            env_end(child, EXIT_CODE_DESTROYED);
        } else {
            children--;
            child->parent_id = grandparent ? grandparent->id : 0;
            if (grandparent) slot_children[slot_of(grandparent)]++;
            child->flags |= ENV_FLAG_ADOPTED;
        }
    }
}

// The restartable server has ended: whoever waits for its answer, having
// sent to it last, would wait forever. Each gets a message from it that says
// so, carrying no page: one that waits is woken; one that has sent but not
// yet come to wait (the timer took the processor in between) finds the
// message at its next receive, which returns at once.
void notify_clients(uint32_t server_id) {
    for (uint32_t i = 0; i < slots_used; i++) {
        Env *c = &envs[i];
        // One whose last send was refused is not waiting for an answer.
        if (!is_live(c) || c->last_send_to != server_id) continue;
        c->ipc_perm = PTE_VALID;
        c->ipc_value = static_cast<uint32_t>(ERR_PEER_ENDED);
        c->ipc_from = server_id;
        c->flags &= ~ENV_FLAG_IPC_PAGE;
        c->last_send_to = 0;
        if (!c->ipc_receiving) {
            mailbox_notice_pending(c);
            continue;
        }
        c->ipc_receiving = 0;
        if (c->status != ENV_STATUS_RUNNABLE) {
            c->status = ENV_STATUS_RUNNABLE;
            env_queue_append(&env_sched_list, c);
        }
    }
}

// The restartable one has ended and its slot is free (it has no parent): a
// new one may take it. Whoever ended it, the kernel starts it for itself.
void restart_after(uint32_t id, int32_t code, bool served) {
    restartable_id = 0;
    notify_clients(id);
    ends_in_a_row = served ? 0 : ends_in_a_row + 1;
    if (ends_in_a_row > RESTARTS_IN_A_ROW_MAX) {
        printk("mipsos: %s ended (code %d), %u times in a row before a request: not starting "
               "it again\n",
               restartable_name, code, ends_in_a_row);
        return;
    }
    printk("mipsos: %s ended (code %d), starting it again\n", restartable_name, code);
    kernel_allocating = true;
    restart_hook();
    kernel_allocating = false;
}

} // namespace

void env_end(Env *e, int32_t code) {
    uint32_t id = e->id;
    bool restart = restartable_id != 0 && id == restartable_id;
    bool served = mailbox_heard_from_env(e); // a message reached it since it started
    mailbox_env_ended(e);
    if (e->status == ENV_STATUS_RUNNABLE) env_queue_unlink(&env_sched_list, e);
    dma_env_ended(e);
    pgdir_destroy(e->page_dir, e->asid);
    // The windows are not user mappings: their translations go with the id.
    arch_tlb_flush_asid(e->asid);
    asid_free(e->asid);
    arch_fpu_env_ended(e);
    if (e->flags & ENV_FLAG_TRACED) {
        e->flags &= ~ENV_FLAG_TRACED;
        trace_env_ended();
    }
    e->page_dir = nullptr;
    e->ipc_receiving = 0;
    e->exit_code = code;
    // Not live from here on: its children see a parent that has ended.
    e->status = ENV_STATUS_ZOMBIE;
    settle_children(e);
    // The parent reads the exit code through USER_ENVS, then reaps the slot.
    bool awaited = !(e->flags & ENV_FLAG_ADOPTED) && live_env(e->parent_id);
    if (!awaited) free_slot(e);
    bool was_current = e == curenv;
    if (was_current) curenv = nullptr;
    if (restart) restart_after(id, code, served);
    if (was_current) schedule(1);
}

void env_reap(Env *zombie) {
    free_slot(zombie);
}

// Without recursion: every environment below e is found first, parents before
// children (zombies among them are freed on the way), then they end in the
// opposite order, so that each has no live child left when it ends and is
// freed at once (nobody will reap it: its parent ends with it). e ends last,
// as any ending environment does; curenv, when among them, after it, since
// ending it does not return.
void env_destroy(Env *e) {
    uint32_t found = 0;
    doomed[found++] = e;
    for (uint32_t k = 0; k < found; k++) {
        const Env *parent = doomed[k];
        uint32_t left = slot_children[slot_of(parent)];
        for (uint32_t i = 0; i < slots_used && left > 0; i++) {
            Env *child = &envs[i];
            if (child->status == ENV_STATUS_FREE || child->parent_id != parent->id) continue;
            left--;
            if (child->status == ENV_STATUS_ZOMBIE)
                free_slot(child);
            else
                doomed[found++] = child;
        }
    }
    bool current_below = false;
    for (uint32_t k = found; k-- > 1;) {
        Env *d = doomed[k];
        if (d == curenv) {
            current_below = true;
            continue;
        }
        env_end(d, EXIT_CODE_DESTROYED);
        if (d->status == ENV_STATUS_ZOMBIE) free_slot(d);
    }
    env_end(e, EXIT_CODE_DESTROYED);
    // Only a root granted kernel mode acts beyond its own children, so the
    // caller is never below the one it ends; should it be, it ends last.
    if (current_below) env_end(curenv, EXIT_CODE_DESTROYED);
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
    // The board's trap entry saves straight into the environment's own frame;
    // a trap frame kept apart (the sim's) is copied.
    if (curenv && arch_trap_frame_is_apart()) save_frame(env_frame(curenv), arch_trap_frame());
    curenv = e;
    arch_switch_address_space(e);
    TrapFrame *tf = env_frame(e);
    env_enforce_frame_mode(e, tf);
    arch_env_resume(e, tf);
}
