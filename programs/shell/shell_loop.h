// The shell's prompt loop, the same on every platform.
#pragma once

#include <cstdint>

// Loads the history, then for every line: the prompt, read_command (with the
// console in line-editing mode, so that Ctrl-C cancels the line), then
// run_line. Ends only through `exit` or the editor's end of input.
[[noreturn]] void shell_loop();

constexpr const char *PROMPT = "$ ";
constexpr const char *CONTINUATION_PROMPT = "> "; // the lines of an if, while or for go on

// Reads one line at `prompt`, as shell_loop does, into `line`
// (HISTORY_SLOT_SIZE bytes), after collecting the background jobs that ended.
void prompt_and_read(char *line, const char *prompt = PROMPT);

// Runs an entered line (programs/shell/script.h): comments cut, backquoted commands
// replaced, the rest run; Ctrl-C from here on ends the line's programs.
// Returns false, having run nothing, while the line leaves an if, while or
// for open: the next line goes on with it.
bool run_line(char *line);
