// Environments: the table, ids, allocation and ending, and the run queue.
#pragma once

#include <cstdint>

#include "abi/env.h"

extern Env *envs;               // NENV records, also mapped at USER_ENVS
extern Env *curenv;             // the environment being served; null only at boot
extern EnvQueue env_sched_list; // runnable environments, in round-robin order

void env_init();

// Run-queue operations: append at the tail; unlink from anywhere.
void env_queue_init(EnvQueue *q);
void env_queue_append(EnvQueue *q, Env *e);
void env_queue_unlink(EnvQueue *q, Env *e);

// The live environment with this id (0 means the caller). With checkperm 1
// only the caller itself or a child of the caller is allowed.
[[nodiscard]] int32_t envid2env(uint32_t envid, Env **out, int checkperm);

// A new environment with its own address space, not runnable and not queued.
[[nodiscard]] int32_t env_alloc(Env **out, uint32_t parent_id);

// Ends e: off the run queue, address space released, slot freed. Does not
// return when e is curenv: another environment is scheduled.
void env_destroy(Env *e);
void env_exit(Env *e, int32_t code);

// Forces the processor state a frame resumes with to what e may run with: user
// mode with interrupts enabled, unless the boot configuration granted kernel
// mode. Only the interrupt mask survives from the frame; mode, exception level,
// coprocessor access, vectors and endianness are the kernel's.
inline void env_enforce_frame_mode(const Env *e, TrapFrame *tf) {
    uint32_t mode = (e->flags & ENV_FLAG_KERNEL_MODE) ? 0 : STATUS_UM;
    tf->cp0_status = (tf->cp0_status & STATUS_IM_MASK) | STATUS_IM7 | mode | STATUS_EXL | STATUS_IE;
}

// Saves curenv's registers, makes e current and resumes it; never returns.
[[noreturn]] void env_run(Env *e);
