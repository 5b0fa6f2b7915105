// The other end of bench_ping: answers every message with its value, with
// the message calls themselves.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/trapstubs.h"

int main() {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &self = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    for (;;) {
        syscall_ipc_recv(0);
        if (self.ipc_value == 0xffffffff) return 0;
        // bench_ping waits for the answer, unless the timer took the
        // processor from it between its send and its receive.
        while (syscall_ipc_try_send(self.ipc_from, self.ipc_value, 0, 0) == ERR_NOT_RECEIVING)
            syscall_yield();
    }
}
