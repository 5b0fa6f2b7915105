// Sends served in turn. An echo server answers each request with the number
// of requests it has served; sixteen flooders send to it as fast as they
// can, and this program, the client, sends its own requests among them.
// Every client request must get through, and between two of them the server
// may serve only about one request per flooder: each waits its turn, and so
// does the client. The figure printed is the most flooder requests served
// between two of the client's.
#include <cstdint>

#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t FLOODERS = 16;
constexpr uint32_t REQUESTS = 50; // of the client
// Each flooder ahead of the client among the senders waiting, and a few that
// got in while the timer took the processor from the one whose turn it was.
constexpr uint32_t BOUND = FLOODERS + FLOODERS / 4;

[[noreturn]] void echo_server() {
    for (uint32_t served = 1;; served++) {
        uint32_t from = 0;
        ipc_recv(&from, 0, nullptr);
        ipc_send(from, served, 0, 0);
    }
}

// Half the flooders try again at once, never yielding (they give up the
// processor only to the timer, or to wait for the answer); the others send
// through the runtime, which yields between tries, as the client does.
[[noreturn]] void flooder(uint32_t server, bool spins) {
    for (;;) {
        int32_t r;
        if (spins) {
            while ((r = syscall_ipc_try_send(server, 0, 0, 0)) == ERR_NOT_RECEIVING) {
            }
        } else {
            r = ipc_deliver(server, 0, 0, 0);
        }
        if (r < 0) rt::exit(0); // the server has ended
        ipc_recv(nullptr, 0, nullptr);
    }
}

int32_t start(void (*body)(uint32_t, bool), uint32_t arg, bool spins) {
    int32_t id = rt::fork();
    if (id == 0) body(arg, spins);
    return id;
}

} // namespace

int main() {
    int32_t server = start([](uint32_t, bool) { echo_server(); }, 0, false);
    check("the server starts", server > 0, true);
    int32_t flooders[FLOODERS];
    for (uint32_t i = 0; i < FLOODERS; i++) {
        flooders[i] = start(flooder, static_cast<uint32_t>(server), i % 2 == 0);
        if (flooders[i] <= 0) check("a flooder starts", flooders[i], 1);
    }

    uint32_t last = 0, most_between = 0, answered = 0;
    for (uint32_t i = 0; i < REQUESTS; i++) {
        ipc_send(static_cast<uint32_t>(server), 1, 0, 0);
        uint32_t from = 0;
        uint32_t served = ipc_recv(&from, 0, nullptr);
        if (from != static_cast<uint32_t>(server)) continue;
        answered++;
        uint32_t between = served - last - 1;
        if (i > 0 && between > most_between) most_between = between;
        last = served;
    }
    rt::printf("send_turns: %u requests of %u flooders served, at most %u between two of the "
               "client's %u (bound %u)\n",
               last - answered, FLOODERS, most_between, REQUESTS, BOUND);
    check("every request of the client is answered", static_cast<int32_t>(answered),
          static_cast<int32_t>(REQUESTS));
    check("the flooders were served too", last - answered >= REQUESTS, true);
    check("the client waits behind about one request per flooder", most_between <= BOUND, true);

    syscall_env_destroy(static_cast<uint32_t>(server));
    for (int32_t f : flooders) syscall_env_destroy(static_cast<uint32_t>(f));
    return checks_verdict("send_turns");
}
