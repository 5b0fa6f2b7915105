// The shell's prompt loop, the same on every platform.
#pragma once

// Loads the history, then for every line: the prompt, read_command (with the
// console in line-editing mode, so that Ctrl-C cancels the line), comments
// cut, backquoted commands replaced, the rest run. Ends only through `exit`
// or the editor's end of input.
[[noreturn]] void shell_loop();
