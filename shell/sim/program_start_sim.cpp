// The sim platform has no programs to start: every name that is no built-in is unknown.
#include "shell/program_start.h"

#include "shell/command.h"

#include "lib/runtime/io.h"

int32_t start_program(const char *, int32_t, char **argv, int32_t, int32_t *started) {
    *started = 0;
    rt::debugf("%s: command not found\n", argv[0]);
    return STATUS_NOT_FOUND;
}
