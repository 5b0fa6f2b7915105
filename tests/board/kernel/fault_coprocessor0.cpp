// Reads a register of coprocessor 0 in user mode: only the floating-point
// unit (coprocessor 1) is lent on first use, so this is a fault that must end
// this program alone.
#include "lib/runtime/console.h"

int main() {
    asm volatile("mfc0 $t0, $12" ::: "t0");
    printf("fault_coprocessor0: survived\n");
    return 0;
}
