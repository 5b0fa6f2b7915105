// Starting a program from the file system: spawn, then wait for its exit code.
#include "programs/shell/command.h"
#include "programs/shell/program_start.h"

#include "abi/errors.h"
#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

#include <cstring>

namespace {

// A file that starts with "#!" names the program that runs it: "#!/bin/sh"
// runs /bin/sh FILE ARGS. Returns the id spawn gives, or ERR_NOT_EXEC when the
// file has no such line, or spawn's error when the program it names does not
// start: that one is reported here (*reported), naming both.
constexpr int32_t INTERPRETER_LINE_MAX = 64;
char *script_argv[MAX_ARGS + 2];

int32_t spawn_interpreter(const char *path, char **argv, bool *reported) {
    int32_t fd = rt::open(path, rt::OPEN_READ);
    if (fd < 0) return ERR_NOT_EXEC;
    char line[INTERPRETER_LINE_MAX + 1];
    int32_t n = rt::readn(fd, line, INTERPRETER_LINE_MAX);
    rt::close(fd);
    if (n < 3 || line[0] != '#' || line[1] != '!') return ERR_NOT_EXEC;
    line[n] = '\0';
    char *interpreter = line + 2;
    while (*interpreter == ' ') ++interpreter;
    char *end = interpreter;
    while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
    // A name cut by the limit names no program.
    if (end == interpreter || (*end == '\0' && n == INTERPRETER_LINE_MAX)) return ERR_NOT_EXEC;
    *end = '\0';
    script_argv[0] = interpreter;
    script_argv[1] = const_cast<char *>(path);
    int32_t count = 1;
    while (argv[count] != nullptr && count < MAX_ARGS) {
        script_argv[count + 1] = argv[count];
        ++count;
    }
    script_argv[count + 1] = nullptr;
    int32_t id = rt::spawn(interpreter, script_argv);
    if (id < 0) {
        // The file was found: what failed is the program its first line names.
        rt::errorf("%s: %s: %s\n", path, interpreter, error_name(id));
        *reported = true;
    }
    return id;
}

} // namespace

int32_t spawn_program(int32_t, char **argv, int32_t background, int32_t *started) {
    *started = 0;
    // Ctrl-C ended the line: nothing more of it starts.
    if (rt::console_interrupted()) return EXIT_CODE_INTERRUPTED;
    char path[rt::PATH_SIZE];
    const char *name = argv[0];
    if (strchr(name, '/') != nullptr) {
        strncpy(path, name, sizeof path - 1);
        path[sizeof path - 1] = '\0';
    } else if (strlen(PROGRAM_DIR) + strlen(name) < sizeof path) {
        strcpy(path, PROGRAM_DIR);
        strcpy(path + strlen(PROGRAM_DIR), name);
    } else {
        rt::errorf("%s: %s\n", name, error_name(ERR_NAME_TOO_LONG));
        return STATUS_NOT_FOUND;
    }
    int32_t id = rt::spawn(path, argv);
    bool reported = false;
    if (id == ERR_NOT_EXEC) id = spawn_interpreter(path, argv, &reported);
    if (reported) return STATUS_CANNOT_RUN;
    if (id == ERR_NOT_FOUND) {
        rt::errorf("%s: command not found\n", name);
        return STATUS_NOT_FOUND;
    }
    if (id < 0) {
        rt::errorf("%s: %s\n", name, error_name(id));
        return STATUS_CANNOT_RUN;
    }
    if (background) {
        *started = id;
        return 0;
    }
    int32_t code = 0;
    int32_t r = rt::wait_foreground(id, &code);
    return r < 0 ? r : code;
}
