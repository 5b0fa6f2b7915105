// Loads a word from the kernel's segment: an address error in user mode. The
// kernel must end this program alone; it never reaches the print.
#include <cstdint>

#include "abi/memory_map.h"
#include "lib/runtime/console.h"

int main() {
    uint32_t word = *reinterpret_cast<volatile uint32_t *>(KSEG0);
    printf("fault_kernel_load: survived, read %08x\n", word);
    return 0;
}
