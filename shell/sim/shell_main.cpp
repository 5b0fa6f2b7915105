// The shell on a Linux terminal: reads edited lines with history, cuts
// comments, substitutes backquoted commands and runs what is left.
// Usage: shell [root directory of the history file]
#include "shell/promptline.h"

#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"

static_assert(HISTORY_LIMIT <= CONSOLE_HISTORY_DEPTH, "Ctrl-C must reach the fresh line");

int main(int argc, char **argv) {
    if (argc > 1) rt::sim::set_root(argv[1]);
    rt::sim::console_echo_mode();
    history_init();
    char line[HISTORY_SLOT_SIZE];
    for (;;) {
        rt::printf("$ ");
        rt::console_editing(true);
        read_command(line, HISTORY_SLOT_SIZE);
        rt::console_editing(false);
        replace_sign(line);
        int32_t substituted = replace_backquote(line);
        if (substituted == 2) rt::debugf("syntax error: unmatched `\n");
        if (substituted != 0) continue;
        run_command_text(line);
    }
}
