// Program start and end: static constructors, main, exit, and the fatal-error
// exit of the user library.
#include "lib/runtime/process.h"

#include <cstdarg>
#include <cstdint>

#include "lib/runtime/console.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

int main();

using InitFunction = void (*)();
extern "C" InitFunction __init_array_start[];
extern "C" InitFunction __init_array_end[];

// Called by _start with the fresh stack.
extern "C" [[noreturn]] void program_start() {
    for (InitFunction *f = __init_array_start; f != __init_array_end; f++) (*f)();
    exit(main());
}

void exit(int32_t code) {
    syscall_env_exit(0, static_cast<uint32_t>(code));
    // Ending oneself does not come back; should it, the program still must not go on.
    syscall_panic(reinterpret_cast<uint32_t>("exit: the kernel let an exited environment run"));
}

void _user_panic(const char *file, int line, const char *format, ...) {
    printf("panic at %s:%d: ", file, line);
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    printf("\n");
    exit(PANIC_EXIT_CODE);
}
