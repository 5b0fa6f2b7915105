// Where the runner hands over a command that is no built-in: each platform
// starts programs its own way.
#pragma once

#include <cstdint>

// Runs the program argv[0] with argv (argc words) and the current descriptors,
// and returns its status. With `background` nonzero, returns 0 at once and
// stores the program's id in *started.
int32_t start_program(const char *command_text, int32_t argc, char **argv, int32_t background,
                      int32_t *started);

// Programs live in PROGRAM_DIR: a name without '/' is looked up there, a path
// is taken as it is.
constexpr const char *PROGRAM_DIR = "/bin/";

// Starts a program with rt::spawn and, unless `background`, waits for it
// (rt::wait_foreground: Ctrl-C ends it) and returns its exit code. Once Ctrl-C
// has ended the line it starts nothing and gives EXIT_CODE_INTERRUPTED. A name that is not found
// gives STATUS_NOT_FOUND, a file that does not run STATUS_CANNOT_RUN, each with a message.
// A file whose first line is "#!PROGRAM" runs as PROGRAM FILE ARGS (a script).
int32_t spawn_program(int32_t argc, char **argv, int32_t background, int32_t *started);

// Per platform: takes what was typed meanwhile into the console's queue, so
// that a Ctrl-C typed while the shell runs a loop of built-ins alone is seen
// (rt::console_interrupted) although no program waits for the console.
void poll_console();
