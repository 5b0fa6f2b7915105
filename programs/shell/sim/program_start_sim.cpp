// On sim a few commands run inside the shell process, so that lines can be
// tried on the host without programs; every other name is a program.
#include "programs/shell/program_start.h"

#include "programs/shell/background.h"

#include "programs/shell/command.h"
#include "programs/shell/script.h"

#include "abi/errors.h"
#include "lib/runtime/io.h"

#include <array>
#include <cstring>

#include <sys/wait.h>

namespace {

int32_t echo(int32_t argc, char **argv) {
    int32_t status = 0;
    for (int32_t i = 1; i < argc; ++i) {
        if (rt::printf("%s%s", argv[i], i + 1 < argc ? " " : "") < 0) status = 1;
    }
    if (rt::printf("\n") < 0) status = 1;
    return status;
}

// Copies descriptor `fd` to descriptor 1 until its end.
int32_t copy_out(int32_t fd) {
    char chunk[512];
    for (;;) {
        int32_t n = rt::read(fd, chunk, sizeof chunk);
        if (n == 0) return 0;
        if (n < 0 || rt::write(1, chunk, static_cast<uint32_t>(n)) < 0) return 1;
    }
}

// The named files in turn, or descriptor 0 when none is named and for "-".
int32_t cat(int32_t argc, char **argv) {
    if (argc == 1) return copy_out(0);
    int32_t status = 0;
    for (int32_t i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-") == 0) {
            if (copy_out(0) != 0) status = 1;
            continue;
        }
        int32_t fd = rt::open(argv[i], rt::OPEN_READ);
        if (fd < 0) {
            rt::errorf("cat: %s: %s\n", argv[i], error_name(fd));
            status = 1;
            continue;
        }
        if (copy_out(fd) != 0) status = 1;
        rt::close(fd);
    }
    return status;
}

// sh FILE [ARGS]: the script in a child, as /bin/sh runs it on the board.
int32_t sh(int32_t argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: sh FILE [ARGS]\n");
        return STATUS_SYNTAX_ERROR;
    }
    int32_t child = rt::fork();
    if (child == 0) rt::exit(run_script(argc - 1, argv + 1));
    if (child < 0) return STATUS_CANNOT_RUN;
    int32_t code = 0;
    rt::wait(child, &code);
    return code;
}

int32_t succeed(int32_t, char **) {
    return 0;
}
int32_t fail(int32_t, char **) {
    return 1;
}

struct Command {
    const char *name;
    int32_t (*run)(int32_t argc, char **argv);
};

constexpr std::array<Command, 5> COMMANDS{{
    {"cat", cat},
    {"echo", echo},
    {"false", fail},
    {"sh", sh},
    {"true", succeed},
}};

} // namespace

int32_t start_program(const char *, int32_t argc, char **argv, int32_t background,
                      int32_t *started) {
    *started = 0;
    for (const Command &command : COMMANDS) {
        if (strcmp(command.name, argv[0]) == 0) return command.run(argc, argv);
    }
    return spawn_program(argc, argv, background, started);
}

bool reap_if_ended(int32_t id) {
    int status = 0;
    return ::waitpid(id, &status, WNOHANG) != 0; // its id once ended, -1 when no child
}

// The host's terminal delivers Ctrl-C by itself.
void poll_console() {}
