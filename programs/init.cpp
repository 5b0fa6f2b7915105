// The first program: keeps a shell on the console, and stops the board when a
// program asks. Boot it with the reset register's right (`reset:init`): only
// then may it reset the board, and only the boot command line grants that.
//
// It forks. The child, which like every environment made by fork holds no
// right, starts /bin/sh from the disk, waits for it, and starts a new one
// whenever it ends (exit, Ctrl-D, a fatal key error), so that the console is
// never left dead. The parent waits for halt requests (programs/halt_request.h) from any
// program: it syncs the file server's disk, then resets the board. It leaves
// its id in a read-only variable, which every environment made afterwards
// inherits, so that `halt` knows where to send.
#include "abi/devices.h"
#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "programs/halt_request.h"

namespace {

constexpr const char *SHELL = "/bin/sh";
// A shell that cannot start is tried again a while later, so that a missing
// disk does not flood the console.
constexpr int32_t RETRY_YIELDS = 1000;

[[noreturn]] void keep_shell() {
    const char *const argv[] = {"sh", nullptr};
    for (;;) {
        int32_t shell = rt::spawn(SHELL, argv);
        if (shell < 0) {
            rt::errorf("init: cannot start %s: %s\n", SHELL, error_name(shell));
            for (int32_t i = 0; i < RETRY_YIELDS; ++i) syscall_yield();
            continue;
        }
        int32_t code = 0;
        rt::wait(shell, &code);
    }
}

[[noreturn]] void serve_halt() {
    for (;;) {
        uint32_t from = 0;
        if (ipc_recv(&from, 0, nullptr) != HALT_REQUEST) continue;
        if (int32_t r = rt::sync(); r < 0)
            rt::errorf("init: sync before halt: %s\n", error_name(r));
        rt::printf("halting\n");
        uint32_t reset = BOARD_RESET_VALUE;
        if (int32_t r =
                syscall_write_dev(reinterpret_cast<uint32_t>(&reset), BOARD_RESET_PA, sizeof reset);
            r < 0)
            rt::errorf("init: cannot reset the board: %s\n", error_name(r));
    }
}

// The caller's id in hexadecimal, NUL-terminated.
void own_id(char (&text)[9]) {
    auto id = static_cast<uint32_t>(syscall_getenvid());
    for (int32_t i = 7; i >= 0; --i, id >>= 4) text[i] = "0123456789abcdef"[id & 0xf];
    text[8] = '\0';
}

} // namespace

int main() {
    char id[9];
    own_id(id);
    syscall_set_env_var(0, reinterpret_cast<uint32_t>(INIT_ID_VARIABLE),
                        reinterpret_cast<uint32_t>(id), 0);
    int32_t child = rt::fork();
    if (child == 0) keep_shell();
    if (child < 0) {
        rt::errorf("init: cannot fork: %s\n", error_name(child));
        keep_shell();
    }
    serve_halt();
}
