// Where the runner hands over a command that is no built-in: each platform
// starts programs its own way.
#pragma once

#include <cstdint>

// Runs the program argv[0] with argv (argc words) and the current descriptors,
// and returns its status. With `background` nonzero, returns 0 at once and
// stores the program's id in *started.
int32_t start_program(const char *command_text, int32_t argc, char **argv, int32_t background,
                      int32_t *started);
