// Many senders on one server: 1, 8 and 64 forked environments each send
// their share of 4,096 messages to this one, which answers each (the
// senders send and wait in one call, this one answers with a send and waits
// with a receive). Reports the instructions per
// message over the whole run, and the longest any one sender waited between
// two answers: served in turn, that is about one message of each of the
// others, so it grows with the senders; a sender left behind shows as far
// more. Run as kernel:bench_fanin under -icount shift=0 (tools/benchmark.py).
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/syscalls.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t SENDER_COUNTS[] = {1, 8, 64};
constexpr uint32_t SENDERS_MAX = 64;
constexpr uint32_t MESSAGES = 4096;

uint32_t rate;
uint8_t sender_of_slot[NENV];

void send(uint32_t to, uint32_t value) {
    while (syscall_ipc_try_send(to, value, 0, 0) == ERR_NOT_RECEIVING) syscall_yield();
}

// Each message and the wait for its answer in one call, as the file server's
// clients make them: a sender the server is not ready for waits for its turn
// in the kernel.
[[noreturn]] void sender(uint32_t server, uint32_t messages) {
    syscall_ipc_recv(0); // the start
    for (uint32_t i = 0; i < messages; i++) {
        syscall_ipc_send_recv(server, i, 0, IPC_WAIT_TURN, 0);
    }
    rt::exit(0);
}

void bench(uint32_t senders) {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    uint32_t self = static_cast<uint32_t>(syscall_getenvid());
    const volatile Env &me = envs[envx(self)];
    uint32_t messages = MESSAGES / senders;
    int32_t ids[SENDERS_MAX];
    for (uint32_t s = 0; s < senders; s++) {
        ids[s] = rt::fork();
        if (ids[s] == 0) sender(self, messages);
        if (ids[s] < 0) {
            rt::printf("bench: fanin %u: fork failed (%d)\n", senders, ids[s]);
            return;
        }
        sender_of_slot[envx(static_cast<uint32_t>(ids[s]))] = static_cast<uint8_t>(s);
    }
    uint32_t last[SENDERS_MAX], longest = 0;
    uint32_t start = read_count();
    for (uint32_t s = 0; s < senders; s++) {
        last[s] = start;
        send(static_cast<uint32_t>(ids[s]), 0);
    }
    for (uint32_t n = 0; n < senders * messages; n++) {
        syscall_ipc_recv(0);
        uint32_t now = read_count();
        uint32_t from = me.ipc_from;
        uint32_t s = sender_of_slot[envx(from)];
        if (now - last[s] > longest) longest = now - last[s];
        last[s] = now;
        send(from, 0);
    }
    uint32_t ticks = read_count() - start;
    for (uint32_t s = 0; s < senders; s++) rt::wait(ids[s]);
    uint32_t per_x10 = per_iteration_x10(ticks, rate, senders * messages);
    uint32_t wait_x10 = per_iteration_x10(longest, rate, 1);
    rt::printf("bench: fanin %u: %u.%u instructions per message, the longest wait of one "
               "sender %u instructions\n",
               senders, per_x10 / 10, per_x10 % 10, wait_x10 / 10);
}

} // namespace

int main() {
    rate = calibrate();
    for (uint32_t senders : SENDER_COUNTS) bench(senders);
    rt::printf("bench: fanin done\n");
    return 0;
}
