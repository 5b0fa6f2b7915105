#include "shell/shell_loop.h"

#include "shell/background.h"
#include "shell/promptline.h"

#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

static_assert(HISTORY_LIMIT <= CONSOLE_HISTORY_DEPTH, "Ctrl-C must reach the fresh line");

namespace {
constexpr int32_t PROMPT_COLUMNS = 2; // "$ "
} // namespace

void prompt_and_read(char *line) {
    background_reap();
    rt::printf("$ ");
    rt::console_editing(true);
    read_command(line, HISTORY_SLOT_SIZE);
    rt::console_editing(false);
}

void run_line(char *line) {
    rt::console_line_start();
    replace_sign(line);
    int32_t substituted = replace_backquote(line);
    if (substituted == 2) rt::errorf("syntax error: unmatched `\n");
    // Status 1 means a substitution failed, so the line is dropped.
    if (substituted == 0) run_command_text(line);
}

void shell_loop() {
    history_init();
    // A line longer than the terminal's row is then drawn across rows.
    line_editor_set_screen(rt::console_columns(), PROMPT_COLUMNS);
    char line[HISTORY_SLOT_SIZE];
    for (;;) {
        prompt_and_read(line);
        run_line(line);
    }
}
