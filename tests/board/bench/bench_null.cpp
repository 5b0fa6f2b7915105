// Instructions per null system call: a `syscall` of sys_getenvid and the way
// back, measured over many calls (trap, frame save and restore, dispatch,
// handler, return). Run as kernel:bench_null under -icount shift=0.
#include "abi/syscalls.h"
#include "lib/runtime/console.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t CALLS = 20000;

// CALLS traps in a loop of the trap and 3 instructions of its own.
void trap_loop(uint32_t n) {
    asm volatile(".set push\n\t.set noreorder\n"
                 "1:\tli $a0, %1\n\t"
                 "syscall\n\t"
                 "addiu %0, %0, -1\n\t"
                 "bnez %0, 1b\n\t"
                 "nop\n\t"
                 ".set pop"
                 : "+r"(n)
                 : "i"(SYS_GETENVID)
                 : "a0", "v0", "memory");
}

} // namespace

int main() {
    uint32_t rate = calibrate();
    trap_loop(100); // warm the TLB
    uint32_t start = read_count();
    trap_loop(CALLS);
    uint32_t ticks = read_count() - start;
    uint32_t per_call_x10 = per_iteration_x10(ticks, rate, CALLS) - 40; // minus the loop's 4
    printf("bench: null system call: %u.%u instructions (average of %u calls)\n", per_call_x10 / 10,
           per_call_x10 % 10, CALLS);
    return 0;
}
