// Makes a five-argument call with the stack pointer on an unmapped page: the
// kernel reads the call's arguments 4 and 5 from the stack and must end this
// program alone.
#include <cstdint>

#include "abi/syscalls.h"
#include "lib/runtime/console.h"

int main() {
    register uint32_t number asm("$4") = SYS_MEM_MAP;
    register uint32_t stack asm("$8") = 0x10000000;
    // The stack pointer is not restored: the program has no way on after this.
    asm volatile("move $sp, %1\n\tsyscall" : : "r"(number), "r"(stack) : "$2", "memory");
    printf("fault_bad_stack: survived\n");
    return 0;
}
