// The other end of bench_ping: answers every message with its value.
#include <cstdint>

#include "lib/runtime/ipc.h"

int main() {
    for (;;) {
        uint32_t from = 0;
        uint32_t value = ipc_recv(&from, 0, nullptr);
        if (value == 0xffffffff) return 0;
        ipc_send(from, value, 0, 0);
    }
}
