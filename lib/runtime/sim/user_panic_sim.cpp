// The sim runtime's fatal exit: the message goes to the debug output (stderr).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "lib/runtime/syscall_trap.h"

void _user_panic(const char *file, int line, const char *format, ...) {
    fprintf(stderr, "panic at %s:%d: ", file, line);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}
