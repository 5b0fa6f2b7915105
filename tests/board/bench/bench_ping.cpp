// Instructions per message round trip between two environments: this one
// sends a value to bench_pong and waits for its answer, many times, with the
// message calls themselves (a send and a receive each way, two switches),
// then again with the call that sends and receives in one (a trap each way).
// Run as kernel:bench_ping kernel:bench_pong under -icount shift=0.
#include "tests/board/bench/bench_ping.h"
#include "abi/env.h"
#include "abi/errors.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {
constexpr uint32_t ROUND_TRIPS = 5000;

// One round trip: the value to pong, and pong's answer back.
void send(uint32_t pong, uint32_t value) {
    while (syscall_ipc_try_send(pong, value, 0, 0) == ERR_NOT_RECEIVING) syscall_yield();
    if (value != PING_DONE) syscall_ipc_recv(0);
}
void send_in_one_call(uint32_t pong, uint32_t value) {
    while (syscall_ipc_send_recv(pong, value, 0, 0, 0) == ERR_NOT_RECEIVING) syscall_yield();
}

template <typename Send> void measure(const char *what, uint32_t rate, uint32_t pong, Send send) {
    for (uint32_t i = 0; i < 10; i++) send(pong, i); // both sides settle into the loop
    uint32_t start = read_count();
    for (uint32_t i = 0; i < ROUND_TRIPS; i++) send(pong, i);
    uint32_t ticks = read_count() - start;
    uint32_t per_trip_x10 = per_iteration_x10(ticks, rate, ROUND_TRIPS);
    printf("bench: %s: %u.%u instructions (average of %u)\n", what, per_trip_x10 / 10,
           per_trip_x10 % 10, ROUND_TRIPS);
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
    measure("message round trip", rate, pong, send);
    send(pong, PING_ONE_CALL);
    measure("message round trip in one call", rate, pong, send_in_one_call);
    send(pong, PING_DONE);
    return 0;
}
