// The shell's sources linked for the board against the board runtime: the
// build fails if the runtime lacks anything promptline or the parser and
// runner call. The main loop is the sim shell's; programs start through spawn.
#include "shell/program_start.h"
#include "shell/promptline.h"

#include "lib/runtime/io.h"

int32_t start_program(const char *, int32_t, char **argv, int32_t background, int32_t *started) {
    int32_t child = rt::spawn(argv[0], argv);
    if (child < 0) return child;
    *started = child;
    if (background) return 0;
    int32_t code = 0;
    rt::wait(child, &code);
    return code;
}

int main() {
    history_init();
    char line[HISTORY_SLOT_SIZE];
    for (;;) {
        rt::printf("$ ");
        read_command(line, HISTORY_SLOT_SIZE);
        replace_sign(line);
        if (replace_backquote(line) != 0) continue;
        run_command_text(line);
    }
}
