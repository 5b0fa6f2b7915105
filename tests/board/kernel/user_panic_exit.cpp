// Stops through _user_panic, as a library unit does on a fatal condition: the
// message on the console, then the program's end with the panic exit code.
#include "lib/runtime/syscall_trap.h"

int main() {
    _user_panic("tests/board/kernel/user_panic_exit", 42, "stopping on purpose with %d and %s", -7,
                "text");
}
