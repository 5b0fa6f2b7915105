// Round-robin scheduling over env_sched_list.
#include "kernel/core/sched.h"

#include "kernel/core/console.h"
#include "kernel/core/env.h"

void (*sched_idle_hook)();

namespace {
uint32_t slice_left; // timer ticks curenv may still run

// The environment the running one's last send woke, while nothing else has
// run since (every switch clears it): its id, so that a slot ended and taken
// again meanwhile is not mistaken for it, and the sender's.
Env *woken;
uint32_t woken_id;
uint32_t woken_by;

[[noreturn]] void run(Env *e) {
    woken = nullptr;
    env_run(e);
}
} // namespace

void sched_woken_by_send(Env *e) {
    woken = e;
    woken_id = e->id;
    woken_by = curenv->id;
}

void sched_wait_for_message() {
    Env *e = woken;
    // Still runnable and still the one woken, by this receiver (which is off
    // the queue now).
    if (e && e->id == woken_id && woken_by == curenv->id && e->status == ENV_STATUS_RUNNABLE &&
        e != curenv)
        run(e);
    schedule(1);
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
