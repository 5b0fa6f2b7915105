// Stores to a user page nothing is mapped at: a TLB miss the kernel cannot
// fill, which must end this program alone.
#include <cstdint>

#include "lib/runtime/console.h"

int main() {
    *reinterpret_cast<volatile uint32_t *>(0x10000000) = 1;
    printf("fault_unmapped_store: survived\n");
    return 0;
}
