#include "programs/shell/shell_loop.h"

#include "programs/shell/background.h"
#include "programs/shell/promptline.h"
#include "programs/shell/script.h"

#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

static_assert(HISTORY_LIMIT <= CONSOLE_HISTORY_DEPTH, "Ctrl-C must reach the fresh line");

namespace {
constexpr int32_t PROMPT_COLUMNS = 2; // "$ ", and "> " as wide
} // namespace

void prompt_and_read(char *line, const char *prompt) {
    background_reap();
    rt::printf("%s", prompt);
    rt::console_editing(true);
    read_command(line, HISTORY_SLOT_SIZE);
    rt::console_editing(false);
}

bool run_line(char *line) {
    rt::console_line_start();
    return run_typed_line(line);
}

void shell_loop() {
    history_init();
    // A line longer than the terminal's row is then drawn across rows.
    line_editor_set_screen(rt::console_columns(), PROMPT_COLUMNS);
    char line[HISTORY_SLOT_SIZE];
    bool complete = true;
    for (;;) {
        prompt_and_read(line, complete ? PROMPT : CONTINUATION_PROMPT);
        complete = run_line(line);
    }
}
