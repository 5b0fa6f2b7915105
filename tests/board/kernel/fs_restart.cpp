// The file server started again. Booted in kernel mode beside the server (a
// program granted kernel mode may act on any environment), this program forks
// a client that asks the server to sync the disk, and ends the server while
// the client waits for the answer. The kernel must wake the client with
// ERR_PEER_ENDED from the server that ended, start a new server in slot 1,
// and that one must answer the client's next request.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "lib/depotreq.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t TRIES = 20; // rounds until the server is caught holding the request

const volatile Env &record(uint32_t id) {
    return reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
}

const volatile Env &server() {
    return record(FILE_SERVER_ENV_SLOT);
}

// Syncs until a request is answered with the server's end (it may answer
// before it is caught), then once more: the new server's answer is the exit code.
[[noreturn]] void client(uint32_t first_server) {
    const volatile Env &self = record(static_cast<uint32_t>(syscall_getenvid()));
    int32_t r = 0;
    for (uint32_t i = 0; i < TRIES && r != ERR_PEER_ENDED; i++) r = depotreq_sync();
    check("the waiting request is answered by the server's end", r, ERR_PEER_ENDED);
    check("the answer comes from the server that ended", static_cast<int32_t>(self.ipc_from),
          static_cast<int32_t>(first_server));
    check("the answer carries no page", static_cast<int32_t>(self.flags & ENV_FLAG_IPC_PAGE), 0);
    check("a new server is in slot 1", server().id != first_server, true);
    check("the new server answers the next request", depotreq_sync(), 0);
    rt::exit(checks_verdict("fs_restart client"));
}

} // namespace

int main() {
    while (!server().ipc_receiving) syscall_yield(); // mounted, waiting for requests
    uint32_t first = server().id;
    int32_t child = rt::fork();
    if (child == 0) client(first);
    if (child < 0) {
        rt::printf("FAIL - fork: %d\n", child);
        return 1;
    }
    // Caught holding the request: the client waits for the answer while the
    // server, held where it is, has not given it.
    const volatile Env &waiting = record(static_cast<uint32_t>(child));
    bool caught = false;
    for (uint32_t i = 0; i < TRIES && !caught; i++) {
        while (!waiting.ipc_receiving) syscall_yield();
        check("the server can be held", syscall_set_env_status(first, ENV_STATUS_NOT_RUNNABLE), 0);
        caught = waiting.ipc_receiving;
        // Answered first: let it go on to its next request.
        if (!caught && !server().ipc_receiving) syscall_set_env_status(first, ENV_STATUS_RUNNABLE);
    }
    check("the server ends", syscall_env_destroy(first), 0);
    int32_t code = -1;
    check("the client is waited for", rt::wait(child, &code), 0);
    check("every check of the client passed", code, 0);
    return checks_verdict("fs_restart");
}
