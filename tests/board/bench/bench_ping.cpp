// Instructions per message round trip between two environments: this one
// sends a value to bench_pong and waits for its answer, many times, with the
// message calls themselves (a send and a receive each way, two switches).
// Run as kernel:bench_ping kernel:bench_pong under -icount shift=0.
#include "abi/env.h"
#include "abi/errors.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {
constexpr uint32_t ROUND_TRIPS = 5000;
constexpr uint32_t DONE = 0xffffffff;

// One round trip: the value to pong, and pong's answer back.
void send(uint32_t pong, uint32_t value) {
    while (syscall_ipc_try_send(pong, value, 0, 0) == ERR_NOT_RECEIVING) syscall_yield();
    if (value != DONE) syscall_ipc_recv(0);
}
} // namespace

int main() {
    uint32_t rate = calibrate();
    // Pong was started right after this program: the next slot in use that
    // is not the file server's.
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    uint32_t self = envx(static_cast<uint32_t>(syscall_getenvid()));
    uint32_t pong = 0;
    for (uint32_t slot = self + 1; slot < NENV && !pong; slot++) {
        if (slot != FILE_SERVER_ENV_SLOT && envs[slot].status != ENV_STATUS_FREE)
            pong = envs[slot].id;
    }
    // Once pong first waits, it waits whenever this program runs: every
    // send in the loop is delivered at once.
    // The answer normally finds this program waiting; a timer tick between
    // a send and its receive makes the other side retry.
    for (uint32_t i = 0; i < 10; i++) send(pong, i); // both sides settle into the loop
    uint32_t start = read_count();
    for (uint32_t i = 0; i < ROUND_TRIPS; i++) send(pong, i);
    uint32_t ticks = read_count() - start;
    uint32_t per_trip_x10 = per_iteration_x10(ticks, rate, ROUND_TRIPS);
    printf("bench: message round trip: %u.%u instructions (average of %u)\n", per_trip_x10 / 10,
           per_trip_x10 % 10, ROUND_TRIPS);
    send(pong, DONE);
    return 0;
}
