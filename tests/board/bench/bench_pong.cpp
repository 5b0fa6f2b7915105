// The other end of bench_ping: answers every message with its value, with
// the message calls themselves, and from the message ONE_CALL on with the
// call that answers and waits for the next message in one.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/bench_ping.h"

int main() {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &self = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    bool one_call = false;
    syscall_ipc_recv(0);
    for (;;) {
        uint32_t value = self.ipc_value;
        if (value == PING_DONE) return 0;
        one_call = one_call || value == PING_ONE_CALL;
        // bench_ping waits for the answer, unless the timer took the
        // processor from it between its send and its receive.
        if (one_call) {
            while (syscall_ipc_send_recv(self.ipc_from, value, 0, 0, 0) == ERR_NOT_RECEIVING)
                syscall_yield();
        } else {
            while (syscall_ipc_try_send(self.ipc_from, value, 0, 0) == ERR_NOT_RECEIVING)
                syscall_yield();
            syscall_ipc_recv(0);
        }
    }
}
