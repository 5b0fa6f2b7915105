// The program-ending panic of the user runtime, for unit tests: prints the
// same line a program would show and exits with status 1, so death tests can
// match the message.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "lib/runtime/syscall_trap.h"

void _user_panic(const char *file, int line, const char *format, ...) {
    std::fprintf(stderr, "panic at %s:%d: ", file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    _exit(1);
}
