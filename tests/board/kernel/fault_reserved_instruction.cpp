// Runs an instruction that MIPS32 reserves (DADDI exists only on 64-bit
// processors): a reserved-instruction exception that must end this program alone.
#include "lib/runtime/console.h"

int main() {
    asm volatile(".word 0x60000000");
    printf("fault_reserved_instruction: survived\n");
    return 0;
}
