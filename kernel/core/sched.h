// The scheduler: round robin over env_sched_list, each environment running for
// `priority` timer ticks before the next one gets the processor.
#pragma once

// Called when no environment is runnable; it may make some runnable (the
// boot configuration starts its next group of programs here). Unset, or
// finding nothing to start, the kernel halts.
extern void (*sched_idle_hook)();

// Picks the environment to run and runs it; never returns. yield != 0 ends
// the current environment's slice at once.
[[noreturn]] void schedule(int yield);
