// Calls a function at a kernel address: the fetch is an address error taken
// in user mode at a kernel pc. The kernel must end this program alone.
#include <cstdint>

#include "abi/memory_map.h"
#include "lib/runtime/console.h"

int main() {
    auto kernel_code = reinterpret_cast<void (*)()>(KSEG0 + 0x1000);
    kernel_code();
    printf("fault_jump_kernel: survived\n");
    return 0;
}
