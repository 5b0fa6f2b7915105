// The direct switch of a message on the board, beside a program that never
// stops computing. This program sends a value to an echoing child and waits
// for the answer, over and over: each send finds the child waiting, so at
// the receive the child runs next and its answer finds this program waiting,
// without a turn of the spinner in between (the round robin alone would run
// the spinner's whole time slice twice per round trip). The spinner still
// gets the processor at every end of the pair's slice: it is not starved.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/runtime/process.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t SHARED_VA = 0x10000000; // PTE_SHARED: the spinner's count survives fork
constexpr uint32_t SPINNER_TICKS_WANTED = 3;
constexpr uint32_t ROUND_TRIPS_MAX = 2000000; // a bound only if the timer stops
constexpr uint32_t DONE = 0xffffffff;
constexpr uint32_t CHECK_EVERY = 256;

volatile uint32_t &spins() {
    return *reinterpret_cast<volatile uint32_t *>(SHARED_VA);
}

uint32_t ticks_of(int32_t id) {
    EnvInfo info{};
    syscall_get_env_info(static_cast<uint32_t>(id), reinterpret_cast<uint32_t>(&info));
    return info.ticks;
}

} // namespace

int main() {
    check("a shared page", syscall_mem_alloc(0, SHARED_VA, PTE_VALID | PTE_DIRTY | PTE_SHARED), 0);
    int32_t spinner = rt::fork();
    if (spinner == 0) {
        for (;;) spins() = spins() + 1;
    }
    int32_t echo = rt::fork();
    if (echo == 0) {
        for (;;) {
            uint32_t from = 0;
            uint32_t value = ipc_recv(&from, 0, nullptr);
            ipc_send(from, value, 0, 0);
            if (value == DONE) rt::exit(0);
        }
    }
    uint32_t spinner_ticks = ticks_of(spinner);
    uint32_t trips = 0, wrong = 0, refused = 0;
    // The ticks are looked at every CHECK_EVERY round trips: the call walks the
    // spinner's page tables, which costs more than many round trips.
    while (trips < ROUND_TRIPS_MAX &&
           (trips % CHECK_EVERY != 0 || ticks_of(spinner) - spinner_ticks < SPINNER_TICKS_WANTED)) {
        int32_t r;
        while ((r = syscall_ipc_try_send(static_cast<uint32_t>(echo), trips, 0, 0)) ==
               ERR_NOT_RECEIVING) {
            refused++;
            syscall_yield();
        }
        uint32_t from = 0;
        wrong +=
            r != 0 || ipc_recv(&from, 0, nullptr) != trips || from != static_cast<uint32_t>(echo);
        trips++;
    }
    uint32_t spun = ticks_of(spinner) - spinner_ticks;
    ipc_send(static_cast<uint32_t>(echo), DONE, 0, 0);
    ipc_recv(nullptr, 0, nullptr);
    int32_t code = -1;
    rt::wait(echo, &code);
    syscall_env_destroy(static_cast<uint32_t>(spinner));
    rt::wait(spinner);
    rt::printf("send_switch: %u round trips while the spinner had %u ticks (%u sends refused)\n",
               trips, spun, refused);
    check("every answer came back, from the child", static_cast<int32_t>(wrong), 0);
    check("the echo ended well", code, 0);
    check("the spinner had its slices meanwhile", spun >= SPINNER_TICKS_WANTED, 1);
    check("the spinner computed", spins() > 0, 1);
    // Without the direct switch each round trip waits for two of the
    // spinner's slices.
    check("many round trips to each of the spinner's slices", trips / (spun + 1) >= 4, 1);
    return checks_verdict("send_switch");
}
