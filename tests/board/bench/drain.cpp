// drain: reads descriptor 0 to its end, 4 KiB at a time, and prints how many
// bytes it read: the end of a pipeline whose own work is next to nothing, so
// that timing `cat FILE | drain` times cat (tools/benchmark.py, on a disk of
// its own: not a command of /bin).
#include <cstdint>

#include "lib/runtime/io.h"

namespace {
char chunk[4096];
}

int main() {
    uint32_t total = 0;
    int32_t n;
    while ((n = rt::read(0, chunk, sizeof chunk)) > 0) total += static_cast<uint32_t>(n);
    rt::printf("%u bytes\n", total);
    return n < 0 ? 1 : 0;
}
