// On the board every command that is no built-in is a program on the disk.
#include "shell/program_start.h"

int32_t start_program(const char *, int32_t argc, char **argv, int32_t background,
                      int32_t *started) {
    return spawn_program(argc, argv, background, started);
}
