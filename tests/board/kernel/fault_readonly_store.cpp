// Stores into its own read-only constants with no write-fault entry set: the
// kernel must end this program alone.
#include <cstdint>

#include "lib/runtime/console.h"

namespace {
const uint32_t constant = 1; // in the read-only segment
} // namespace

int main() {
    *const_cast<volatile uint32_t *>(&constant) = 2;
    printf("fault_readonly_store: survived at %08x\n", reinterpret_cast<uint32_t>(&constant));
    return 0;
}
