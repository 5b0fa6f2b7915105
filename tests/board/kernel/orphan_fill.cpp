// Makes as many children as the kernel allows and ends without running them.
// Booted twice in a row, both runs must make as many.
#include <cstdint>

#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

int main() {
    uint32_t made = 0;
    while (syscall_exofork() > 0) made++;
    printf("orphan_fill: made %u children\n", made);
    return 0;
}
