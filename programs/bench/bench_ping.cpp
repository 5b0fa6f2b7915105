// Instructions per message round trip between two environments: this one
// sends a value to bench_pong and waits for its answer, many times. Run as
// kernel:bench_ping kernel:bench_pong under -icount shift=0.
#include "abi/env.h"
#include "lib/runtime/console.h"
#include "lib/runtime/ipc.h"
#include "programs/bench/instruction_clock.h"

namespace {
constexpr uint32_t ROUND_TRIPS = 5000;
constexpr uint32_t PONG_SLOT = 1; // started right after this program
} // namespace

int main() {
    uint32_t rate = calibrate();
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    uint32_t pong = envs[PONG_SLOT].id;
    uint32_t from = 0;
    for (uint32_t i = 0; i < 10; i++) { // both sides settle into the loop
        ipc_send(pong, i, 0, 0);
        ipc_recv(&from, 0, nullptr);
    }
    uint32_t start = read_count();
    for (uint32_t i = 0; i < ROUND_TRIPS; i++) {
        ipc_send(pong, i, 0, 0);
        ipc_recv(&from, 0, nullptr);
    }
    uint32_t ticks = read_count() - start;
    uint32_t per_trip_x10 = per_iteration_x10(ticks, rate, ROUND_TRIPS);
    printf("bench: message round trip: %u.%u instructions (average of %u)\n", per_trip_x10 / 10,
           per_trip_x10 % 10, ROUND_TRIPS);
    ipc_send(pong, 0xffffffff, 0, 0); // done
    return 0;
}
