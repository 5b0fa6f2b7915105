// Spawned by bench_growth: ends at once, like spawn_exit, with PAD_BYTES of
// constants beside its code, so that its read-only segment (the pages spawn
// maps from the file server's blocks) is 16 KiB, 256 KiB or 2 MiB.
#include <cstdint>

namespace {
// Not all zero: constants take their room in the file, not only in memory.
const uint8_t pad[PAD_BYTES] = {1};
} // namespace

int main() {
    asm volatile("" ::"r"(pad)); // kept by the link's garbage collection
    return 0;
}
