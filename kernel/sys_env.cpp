// Environment lifecycle calls: ending, the low-level fork, run status, saved
// registers and the write-fault entry.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/trapframe.h"
#include "kernel/arch/arch.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"
#include "kernel/core/klog.h"
#include "kernel/core/mailbox.h"
#include "kernel/core/sched.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

// Ends the caller or a live descendant (env_may_end says whom); a child that has ended already (a
// zombie) is reaped: its slot, with the exit code the parent has read, is freed.
int32_t sys_env_destroy(uint32_t envid) {
    Env *e;
    if (envid2zombie(envid, &e) == 0) {
        env_reap(e);
        return 0;
    }
    if (int32_t r = envid2env(envid, &e, 0); r < 0) return r;
    if (!env_may_end(e)) return ERR_BAD_ENV;
    env_destroy(e);
    return 0;
}

int32_t sys_env_exit(uint32_t envid, int32_t code) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    logk("[%08x] env %08x exit, code:%d\n", curenv->id, e->id, code);
    env_exit(e, code);
    return 0;
}

int32_t sys_set_tlb_mod_entry(uint32_t envid, uint32_t entry) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    e->tlb_mod_entry = entry;
    return 0;
}

int32_t sys_exofork() {
    Env *e;
    if (int32_t r = env_alloc(&e, curenv->id); r < 0) return r;
    // The child resumes where the parent does, seeing 0 as this call's result.
    TrapFrame *tf = env_frame(e);
    *tf = *arch_trap_frame();
    tf->regs[REG_V0] = 0;
    e->status = ENV_STATUS_NOT_RUNNABLE;
    e->priority = curenv->priority;
    // What a traced program makes is traced too: trace follows a command's tree.
    if (curenv->flags & ENV_FLAG_TRACED) trace_env_started(e);
    if (curenv->id != 0) {
        // Bounded by the fields, whatever the parent's record holds.
        memcpy(e->dir, curenv->dir, sizeof e->dir);
        e->dir[sizeof e->dir - 1] = '\0';
        int32_t count = curenv->var_count;
        e->var_count = count < 0 ? 0 : count > ENV_VAR_MAX ? ENV_VAR_MAX : count;
        memcpy(e->vars, curenv->vars, static_cast<size_t>(e->var_count) * sizeof(EnvVar));
    }
    return static_cast<int32_t>(e->id);
}

int32_t sys_set_env_status(uint32_t envid, uint32_t status) {
    if (status != ENV_STATUS_RUNNABLE && status != ENV_STATUS_NOT_RUNNABLE) return ERR_INVALID;
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    // The run queue holds exactly the runnable environments.
    if (e->status != status) {
        if (status == ENV_STATUS_RUNNABLE)
            env_queue_append(&env_sched_list, e);
        else if (e->status == ENV_STATUS_RUNNABLE)
            env_queue_unlink(&env_sched_list, e);
    }
    e->status = status;
    mailbox_env_held(e); // a sender asleep in its call waits for its parent now
    // The caller resumes later, after its trap, with its registers as they are.
    if (e == curenv) schedule(1);
    return 0;
}

int32_t sys_set_trapframe(uint32_t envid, uint32_t tf) {
    if (!user_buffer_in_range(tf, sizeof(TrapFrame))) return ERR_INVALID;
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    // Copied whole before use, so a fault halfway leaves no half frame. The
    // status word is not taken as given: env_enforce_frame_mode sets it to
    // what the environment may run with, here for the caller, in env_run for
    // any other. That includes the floating-point unit: a frame saved while
    // its environment had the unit does not give it back.
    TrapFrame frame;
    copy_from_user(&frame, tf, sizeof frame);
    frame_clear_unsaved(&frame);
    if (e == curenv) {
        // Resumed straight from here by the trap path: made safe now.
        env_enforce_frame_mode(e, &frame);
        // The dispatcher stores our result in register 2: hand it the new one.
        *arch_trap_frame() = frame;
        return static_cast<int32_t>(frame.regs[REG_V0]);
    }
    *env_frame(e) = frame;
    return 0;
}
