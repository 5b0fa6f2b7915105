// A system call in the delay slot of a branch, taken when BRANCH_TAKEN is 1.
// The trap's pc is the branch: resumed after it, the call would run again.
// The kernel ends the program instead; the call never prints. The branch
// tests a register (QEMU treats a branch it can decide while translating,
// such as "bne $0, $0", as no branch at all).
#include <cstdint>

#include "abi/syscalls.h"
#include "lib/runtime/console.h"

int main() {
    static const char text[] = "fault_delay_slot: survived\n";
    register uint32_t number asm("$4") = SYS_PRINT_CONS;
    register uint32_t s asm("$5") = reinterpret_cast<uint32_t>(text);
    register uint32_t n asm("$6") = sizeof text - 1;
    volatile uint32_t taken = BRANCH_TAKEN;
    asm volatile(".set push\n\t.set noreorder\n\tbnez %[taken], 1f\n\tsyscall\n1:\n\t.set pop"
                 : "+r"(number)
                 : "r"(s), "r"(n), [taken] "r"(taken)
                 : "$2", "$3", "memory");
    printf("fault_delay_slot: survived past the branch\n");
    return 0;
}
