// The scheduler: round robin over env_sched_list, each environment running for
// `priority` timer ticks before the next one gets the processor.
#pragma once

struct Env;

// Called when no environment is runnable; it may make some runnable (the
// boot configuration starts its next group of programs here). Unset, or
// finding nothing to start, the kernel halts.
extern void (*sched_idle_hook)();

// Picks the environment to run and runs it; never returns. yield != 0 ends
// the current environment's slice at once.
[[noreturn]] void schedule(int yield);

// The direct switch of a message: a send has just woken `to` (delivered to
// it waiting). Should the sender then wait in sys_ipc_recv before anything
// else runs, `to` runs next, straight away, for what is left of the sender's
// time slice: no trip to the back of the run queue, no fresh slice, so a
// pair of environments passing messages takes no more of the processor than
// one would. Whatever the kernel runs in between (the timer's switch, a
// yield) cancels it, and so does the end of `to`.
struct SchedHandoff {
    const Env *from; // the sender
    Env *to;         // the receiver it woke; null: none
};
extern SchedHandoff sched_handoff;
inline void sched_woken_by_send(const Env *from, Env *to) {
    sched_handoff = {from, to};
}
// The caller has become a waiting receiver (off the run queue): runs the
// environment its last send woke if that still stands, otherwise schedules
// as schedule(1). Never returns.
[[noreturn]] void sched_wait_for_message();
// e has ended: it is no one's to run next.
void sched_env_ended(const Env *e);
