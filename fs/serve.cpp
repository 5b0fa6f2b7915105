// The file server's main loop: receive a request with its page, handle it,
// answer the sender. A sender that has ended, or that will not take its
// answer, is given up on; the server goes on with the next request.
#include "abi/env.h"
#include "abi/errors.h"
#include "fs/handlers.h"
#include "fs/server_memory.h"
#include "lib/framecount.h"
#include "lib/runtime/console.h"
#include "lib/runtime/ipc.h"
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

} // namespace

int main() {
    int32_t r = server_start();
    if (r < 0) {
        printf("fs: no file system (error %d): every request fails\n", r);
    } else {
        printf("fs: file system mounted\n");
    }
    for (;;) {
        uint32_t client, perm;
        uint32_t type = ipc_recv(&client, SERVER_REQUEST_VA, &perm);
        // Requests are unmapped once answered, so a page here came with this one.
        bool has_page = framecount(SERVER_REQUEST_VA) != 0;
        const auto *request =
            has_page ? reinterpret_cast<const uint8_t *>(SERVER_REQUEST_VA) : nullptr;
        Reply reply = server_handle(client, type, request);
        if (has_page) syscall_mem_unmap(0, SERVER_REQUEST_VA);
        answer(client, reply);
        if (reply.page == reinterpret_cast<const uint8_t *>(SERVER_REPLY_VA)) {
            syscall_mem_unmap(0, SERVER_REPLY_VA);
        }
    }
}
