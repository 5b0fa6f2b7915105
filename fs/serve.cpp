// The file server's main loop: receive a request with its page, and let
// fs/answers.cpp handle it, answer the sender and keep time.
#include "abi/env.h"
#include "abi/errors.h"
#include "fs/answers.h"
#include "fs/server_memory.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {

// The next message, its page asked for at SERVER_REQUEST_VA, and whether a
// page came with it; the answer to the last one, kept for this, goes along
// in the same call: the last one stays mapped there until the next replaces
// it (a client sends the same buffer request after request, which the kernel
// then maps again at no cost). The server never forks, so its own record
// stays where it was found at the start: a receive is one system call.
uint32_t receive(const volatile Env &self, uint32_t *from, bool *has_page) {
    static_assert(in_user_range(SERVER_REQUEST_VA)); // so the call cannot fail
    uint32_t client;
    Reply reply;
    int32_t r = -1;
    if (answers_kept(&client, &reply)) {
        // The last answer and this receive in one call; a client that no
        // longer waits makes it fail (not IPC_WAIT_TURN: no client holds the
        // server).
        auto va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reply.page));
        r = syscall_ipc_send_recv(client, static_cast<uint32_t>(reply.value), va, reply.perm,
                                  SERVER_REQUEST_VA);
        if (r == ERR_NOT_RECEIVING) {
            answers_kept_refused();
            answers_retry();
        }
        // Any other refusal is a send's that went as far as it could (a
        // client ended, a page that could not go): nothing more to do.
    }
    if (r != 0) syscall_ipc_recv(SERVER_REQUEST_VA);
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
    answers_reset();
    answers_defer(true);
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &self = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    for (;;) {
        answers_retry();
        uint32_t from;
        bool has_page;
        uint32_t value = receive(self, &from, &has_page);
        const auto *page =
            has_page ? reinterpret_cast<const uint8_t *>(SERVER_REQUEST_VA) : nullptr;
        server_message(from, value, page);
    }
}
