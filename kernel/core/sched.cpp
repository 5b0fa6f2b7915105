// Round-robin scheduling over env_sched_list.
#include "kernel/core/sched.h"

#include "kernel/core/console.h"
#include "kernel/core/env.h"

void (*sched_idle_hook)();

namespace {
uint32_t slice_left; // timer ticks curenv may still run

[[noreturn]] void run(Env *e) {
    sched_handoff.to = nullptr;
    env_run(e);
}
} // namespace

// Aligned to its size: the trap entry reaches its second word with the first one's high half.
alignas(8) SchedHandoff sched_handoff;

void sched_wait_for_message() {
    Env *e = sched_handoff.to;
    // Still runnable, and woken by this receiver (off the queue now).
    if (e && sched_handoff.from == curenv && e->status == ENV_STATUS_RUNNABLE) run(e);
    schedule(1);
}

void sched_env_ended(const Env *e) {
    if (sched_handoff.to == e) sched_handoff.to = nullptr;
}

void schedule(int yield) {
    Env *e = curenv;
    if (yield || slice_left == 0 || !e || e->status != ENV_STATUS_RUNNABLE) {
        // The current environment goes to the back of the queue.
        if (e && e->status == ENV_STATUS_RUNNABLE) {
            env_queue_unlink(&env_sched_list, e);
            env_queue_append(&env_sched_list, e);
        }
        if (!env_sched_list.first && sched_idle_hook) sched_idle_hook();
        e = env_sched_list.first;
        if (!e) panic("schedule: no runnable environment");
        slice_left = e->priority ? e->priority : 1;
    }
    slice_left--;
    run(e);
}
