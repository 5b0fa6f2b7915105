// Starting a program from the file system: spawn, then wait for its exit code.
#include "shell/command.h"
#include "shell/program_start.h"

#include "abi/errors.h"
#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

#include <cstring>

int32_t spawn_program(int32_t, char **argv, int32_t background, int32_t *started) {
    *started = 0;
    // Ctrl-C ended the line: nothing more of it starts.
    if (rt::console_interrupted()) return EXIT_CODE_INTERRUPTED;
    char path[rt::PATH_SIZE];
    const char *name = argv[0];
    // argv[0] must not be null. Without a slash `ls` becomes /bin/ls; with one, the path is used
    // as given.
    if (strchr(name, '/') != nullptr) {
        strncpy(path, name, sizeof path - 1);
        path[sizeof path - 1] = '\0';
    } else if (strlen(PROGRAM_DIR) + strlen(name) < sizeof path) {
        // Fits with its NUL, because the length test above is strict.
        strcpy(path, PROGRAM_DIR);
        strcpy(path + strlen(PROGRAM_DIR), name);
    } else {
        rt::errorf("%s: %s\n", name, error_name(ERR_NAME_TOO_LONG));
        return STATUS_NOT_FOUND;
    }
    int32_t id = rt::spawn(path, argv);
    // Tested before the other errors, to get its own message and status.
    if (id == ERR_NOT_FOUND) {
        rt::errorf("%s: command not found\n", name);
        return STATUS_NOT_FOUND;
    }
    if (id < 0) {
        rt::errorf("%s: %s\n", name, error_name(id));
        return STATUS_CANNOT_RUN;
    }
    // The child is left running and unwaited; its id travels in *started because the return value
    // is a status.
    if (background) {
        *started = id;
        return 0;
    }
    int32_t code = 0;
    int32_t r = rt::wait_foreground(id, &code);
    // A failed wait's error takes precedence over the exit code.
    return r < 0 ? r : code;
}
