// The shell's prompt loop, the same on every platform.
#pragma once

#include <cstdint>

// Loads the history, then for every line: the prompt, read_command (with the
// console in line-editing mode, so that Ctrl-C cancels the line), then
// run_line. Ends only through `exit` or the editor's end of input.
[[noreturn]] void shell_loop();

// Reads one line at the prompt, as shell_loop does, into `line`
// (HISTORY_SLOT_SIZE bytes), after collecting the background jobs that ended.
void prompt_and_read(char *line);

// Runs an entered line: comments cut, backquoted commands replaced, the rest
// run; Ctrl-C from here on ends the line's programs.
void run_line(char *line);
