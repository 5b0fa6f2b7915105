// The file server's main loop: receive a request with its page, handle it,
// answer the sender. A sender that has ended, or that will not take its
// answer, is given up on; the server goes on with the next request.
#include "abi/env.h"
#include "abi/errors.h"
#include "fs/handlers.h"
#include "fs/server_memory.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {

// Tries to answer; yields while the client is not yet waiting, up to a bound.
constexpr uint32_t REPLY_ATTEMPTS = 1000;

uint32_t addr(const uint8_t *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void answer(uint32_t client, const Reply &reply) {
    uint32_t va = reply.page == nullptr ? 0 : addr(reply.page);
    for (uint32_t i = 0; i < REPLY_ATTEMPTS; i++) {
        int32_t r =
            syscall_ipc_try_send(client, static_cast<uint32_t>(reply.value), va, reply.perm);
        if (r != ERR_NOT_RECEIVING) return; // sent, or the client is gone
        syscall_yield();
    }
}

// The next message, its page asked for at SERVER_REQUEST_VA, and whether a
// page came with it: the last one stays mapped there until the next replaces
// it (a client sends the same buffer request after request, which the kernel
// then maps again at no cost). The server never forks, so its own record
// stays where it was found at the start: a receive is one system call.
uint32_t receive(const volatile Env &self, uint32_t *from, bool *has_page) {
    static_assert(in_user_range(SERVER_REQUEST_VA)); // so the call cannot fail
    syscall_ipc_recv(SERVER_REQUEST_VA);
    *from = self.ipc_from;
    *has_page = self.flags & ENV_FLAG_IPC_PAGE;
    return self.ipc_value;
}

} // namespace

int main() {
    int32_t r = server_start();
    if (r < 0) {
        printf("fs: no file system (error %d): every request fails (%s)\n", r, error_name(r));
    } else {
        printf("fs: file system mounted\n");
    }
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &self = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    for (;;) {
        uint32_t client;
        bool has_page;
        uint32_t type = receive(self, &client, &has_page);
        const auto *request =
            has_page ? reinterpret_cast<const uint8_t *>(SERVER_REQUEST_VA) : nullptr;
        Reply reply = server_handle(client, type, request);
        answer(client, reply);
    }
}
