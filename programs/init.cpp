// The first program: keeps a shell on the console. It starts /bin/sh from the
// disk, waits for it, and starts a new one whenever it ends (exit, Ctrl-D, a
// fatal key error), so that the console is never left dead.
#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"

namespace {

constexpr const char *SHELL = "/bin/sh";
// A shell that cannot start is tried again a while later, so that a missing
// disk does not flood the console.
constexpr int32_t RETRY_YIELDS = 1000;

} // namespace

int main() {
    const char *const argv[] = {"sh", nullptr};
    for (;;) {
        int32_t shell = rt::spawn(SHELL, argv);
        if (shell < 0) {
            rt::debugf("init: cannot start %s: %s\n", SHELL, error_name(shell));
            for (int32_t i = 0; i < RETRY_YIELDS; ++i) syscall_yield();
            continue;
        }
        int32_t code = 0;
        rt::wait(shell, &code);
    }
}
