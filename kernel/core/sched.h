// The scheduler: round robin over env_sched_list, each environment running for
// `priority` timer ticks before the next one gets the processor.
#pragma once

// Picks the environment to run and runs it; never returns. yield != 0 ends
// the current environment's slice at once.
[[noreturn]] void schedule(int yield);
