// Program start and end: static constructors, main, exit, wait, and the
// fatal-error exit of the user library.
#include "lib/runtime/process.h"

#include <cstdarg>
#include <cstdint>

#include "abi/errors.h"
#include "lib/runtime/console.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/reap.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

// Programs declare main with or without its arguments; the o32 convention
// makes both take the same call.
int main(int argc, char **argv);

using InitFunction = void (*)();
extern "C" InitFunction __init_array_start[];
extern "C" InitFunction __init_array_end[];

// Called by _start with the fresh stack, and argc/argv as spawn left them
// (0 and null for a program started by the kernel).
extern "C" [[noreturn]] void program_start(int argc, char **argv) {
    for (InitFunction *f = __init_array_start; f != __init_array_end; f++) (*f)();
    fd_console_if_none();
    exit(main(argc, argv));
}

void exit(int32_t code) {
    // Closing makes what was written to files durable.
    fd_close_all();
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

namespace rt {

void exit(int32_t code) {
    ::exit(code);
}

// The kernel keeps an ended child as a zombie, with its id and code, until
// its parent reaps it here: an id is never reused before that, so the code
// read is always this child's.
int32_t wait(int32_t id, int32_t *exit_code) {
    auto envid = static_cast<uint32_t>(id);
    auto me = static_cast<uint32_t>(syscall_getenvid());
    for (;;) {
        const volatile Env &e = env_record(envid);
        if (e.id != envid || e.status == ENV_STATUS_FREE || e.parent_id != me) {
            return ERR_BAD_ENV;
        }
        if (e.status == ENV_STATUS_ZOMBIE) {
            int32_t code = e.exit_code;
            if (int32_t r = syscall_env_destroy(envid); r < 0) return r;
            if (exit_code != nullptr) *exit_code = code;
            return 0;
        }
        syscall_yield();
    }
}

} // namespace rt
