// Asks the kernel to print a string from a page nothing is mapped at. The
// address passes the call's range test; the kernel finds the page missing
// when it reads, and must end this program alone.
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

int main() {
    syscall_print_cons(0x10000000, 4);
    printf("fault_print_unmapped: survived\n");
    return 0;
}
