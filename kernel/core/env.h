// Environments: the table, ids, allocation and ending, and the run queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "abi/env.h"

extern Env *envs;               // NENV records, also mapped at USER_ENVS
extern Env *curenv;             // the environment being served; null only at boot
extern EnvQueue env_sched_list; // runnable environments, in round-robin order

void env_init();

// The saved registers of an environment that is not running. They are kept
// apart from the Env records, which every program can read: a register may
// hold anything its program would not show (a capability, a key). The
// record's trap_frame field stays zero. e holds an id: it is live or a zombie.
TrapFrame *env_frame(const Env *e);
// One saved frame per slot, where no address space maps it, each padded to
// a power of two: a slot's frame is a shift away, on every switch (the trap
// entry's message path finds it so too).
struct alignas(256) SavedFrame {
    TrapFrame frame;
};
static_assert(sizeof(SavedFrame) == 256 && offsetof(SavedFrame, frame) == 0);
extern std::array<SavedFrame, NENV> env_saved_frames;

// Run-queue operations: append at the tail, prepend at the head; unlink from anywhere.
void env_queue_init(EnvQueue *q);
void env_queue_append(EnvQueue *q, Env *e);
void env_queue_prepend(EnvQueue *q, Env *e);
void env_queue_unlink(EnvQueue *q, Env *e);

// The live environment with this id (0 means the caller). With checkperm 1
// only the caller itself or a child of the caller is allowed, or any
// environment for one the boot command line granted kernel mode (it could
// write any memory anyway). Zombies are not live: ERR_BAD_ENV.
[[nodiscard]] int32_t envid2env(uint32_t envid, Env **out, int checkperm);

// Whether e is a descendant of ancestor (a child, a child's child, ...).
bool env_is_below(const Env *e, const Env *ancestor);
// Whether curenv may end the live e with sys_env_destroy: itself, a
// descendant, or (for a program at ENV_RANK_LIMITED or deeper) a descendant
// of its parent; anything for one the boot command line granted kernel mode.
bool env_may_end(const Env *e);

// The name e runs as (EnvInfo.name), kernel-private: set for a boot program
// by the kernel, by sys_set_env_name, inherited from the parent at env_alloc.
void env_set_name(const Env *e, const char *name);
const char *env_name(const Env *e);
// Per slot: the timer ticks its environment was running at (EnvInfo.ticks),
// charged by the timer interrupt, cleared at env_alloc.
extern uint32_t env_ticks[NENV];

// The zombie child of curenv with this id, or ERR_BAD_ENV.
[[nodiscard]] int32_t envid2zombie(uint32_t envid, Env **out);

// A new environment with its own address space, not runnable and not queued,
// in the free slot that was freed longest ago, or in the given one
// (ENV_ANY_SLOT: any). The slot asked for must be free. Its rank is its
// parent's + 1 (saturating), 0 without a parent. While curenv is
// limited (env_allocation_limited) the last RESERVED_ENVS, and the last
// RESERVED_SLOTS slots, are refused as if taken: ERR_NO_FREE_ENV.
constexpr uint32_t ENV_ANY_SLOT = ~0u;
[[nodiscard]] int32_t env_alloc(Env **out, uint32_t parent_id);
[[nodiscard]] int32_t env_alloc_in_slot(Env **out, uint32_t parent_id, uint32_t slot);

// How far e is from a program the boot command line started (0); kernel-private.
uint32_t env_rank(const Env *e);
// Whether allocations now (environments, pages) stop short of the reserve:
// curenv is at ENV_RANK_LIMITED or deeper, and the kernel is not allocating
// for itself.
bool env_allocation_limited();
// Environments and address-space ids that may still be taken, whichever is scarcer.
uint32_t env_free_count();
// Tests: how many slots (live or zombie) name e as their parent.
uint32_t env_child_count(const Env *e);

// Ends e with an exit code: off the run queue, address space, pages and
// address-space id released at once, its alarm and its turns among senders
// dropped (mailbox.h), its children settled (env.cpp says how).
// While its parent lives the slot stays a zombie holding id and exit_code,
// until the parent reaps it; otherwise it is freed. Does not return when e
// is curenv: another environment is scheduled.
void env_end(Env *e, int32_t code);
// Ends e and every environment below it (zombies below it are freed), with
// EXIT_CODE_DESTROYED: what it made cannot outlive it. Does not return when
// curenv is among them.
void env_destroy(Env *e);
void env_exit(Env *e, int32_t code); // env_end: the children are settled, not ended
// Frees the slot of a zombie.
void env_reap(Env *zombie);

// The environment started again whenever it ends (the file server), and
// what starts it: env_end, once its slot is free, first wakes every
// environment waiting in sys_ipc_recv whose last send went to it (the message
// ERR_PEER_ENDED, from it, with no page), then says so on the console and
// calls restart (allocations never limited meanwhile), which is to start it
// again and name the new one with env_set_restartable. One that ends more
// than RESTARTS_IN_A_ROW_MAX times in a row without having received a message
// (a request: it dies while starting) is left ended, with a line saying so.
constexpr uint32_t RESTARTS_IN_A_ROW_MAX = 5;
void env_set_restartable(const Env *e, const char *name, void (*restart)());

// Tests: the generation of the slot's last id, so that the next one is
// generation + 1 (or 1 after ENV_GENERATION_MAX).
void env_set_slot_generation(uint32_t slot, uint32_t generation);

// The status word a frame resumes with, by the environment's flags. Every
// switch needs it: one load from a table.
constexpr uint32_t ENV_FRAME_FLAGS = ENV_FLAG_KERNEL_MODE | ENV_FLAG_FPU_OWNER;
constexpr uint32_t env_frame_status(uint32_t flags) {
    uint32_t mode = (flags & ENV_FLAG_KERNEL_MODE) ? 0 : STATUS_UM;
    uint32_t fpu = (flags & ENV_FLAG_FPU_OWNER) ? STATUS_CU1 : 0;
    return STATUS_IM7 | mode | STATUS_EXL | STATUS_IE | fpu;
}
inline constexpr auto ENV_FRAME_STATUS = [] {
    std::array<uint32_t, ENV_FRAME_FLAGS + 1> table{};
    for (uint32_t flags = 0; flags <= ENV_FRAME_FLAGS; flags++)
        table[flags] = env_frame_status(flags);
    return table;
}();
// The same table in memory, for the trap entry's message path.
extern const std::array<uint32_t, ENV_FRAME_FLAGS + 1> env_frame_status_words;

// Forces the processor state a frame resumes with to what e may run with: user
// mode with interrupts enabled, unless the boot configuration granted kernel
// mode. Nothing of the frame's status word survives: mode, exception level,
// coprocessor access, vectors, endianness and the interrupt mask are the
// kernel's. The mask is exactly the interrupts the kernel serves (the timer):
// an unserved one left unmasked would be taken again and again forever. The
// floating-point unit is usable only by the environment whose registers it
// holds; any other traps on its first use and is lent the unit then.
inline void env_enforce_frame_mode(const Env *e, TrapFrame *tf) {
    tf->cp0_status = ENV_FRAME_STATUS[e->flags & ENV_FRAME_FLAGS];
}

// Clears the words of a frame that no resume loads and no trap saves: register
// 0 (wired to zero), k0 and k1. A frame a program hands the kernel may carry
// anything there, and a frame the kernel hands a program (the write fault's)
// would otherwise show whatever was left in those slots, another program's
// words or the kernel's.
inline void frame_clear_unsaved(TrapFrame *tf) {
    tf->regs[0] = 0;
    tf->regs[REG_K0] = 0;
    tf->regs[REG_K1] = 0;
}

// Tracing (kernel/sys_trace.cpp): e has just been made traced (its flag
// set), a traced one has ended (env_end has cleared its flag), no one is
// traced (env_init).
void trace_env_started(Env *e);
void trace_env_ended();
void trace_reset();

// Saves curenv's registers, makes e current and resumes it; never returns.
[[noreturn]] void env_run(Env *e);
