// The shell's line input: reading one edited command line with history, and
// preparing it (comments cut, backquoted commands replaced by their output).
// State is file-static: none of these is reentrant.
#pragma once

#include <cstdint>

constexpr int32_t HISTORY_SLOT_SIZE = 1024; // one command line with its NUL
constexpr int32_t HISTORY_LIMIT = 20;       // entries kept in memory and in the file
constexpr const char *HISTORY_FILE = "/.HISTORY_FILE";

// Loads the history file; a missing file gives an empty history. Call once,
// before the first read_command.
void history_init();

// Reads one line from descriptor 0 into `buffer` (n bytes, 1 to 1024) and
// saves it to the history. A line of n - 1 characters or more is given up:
// the rest of it is dropped and `buffer` gets the empty string. End of input
// or a bad escape sequence ends the process with status 1.
void read_command(char *buffer, int32_t n);

// The terminal's width in columns and the column where each line starts (the
// prompt's width). A line that does not fit on that row is then drawn across
// rows; until this is called, or with 0 columns, every line is drawn on one row.
void line_editor_set_screen(int32_t columns, int32_t start_column);

// Cuts `line` at its first '#' (every byte up to the old end becomes 0).
// Returns 1 if it held one, else 0.
int32_t replace_sign(char *line);

// Replaces each `command` in `line` (a 1024-byte buffer) by what the command
// wrote to descriptor 1 when run in a child shell. Returns 0, 2 when the line
// ends inside backquotes (it is kept up to that backquote), or 1 when a
// substitution failed (the line is left as it was).
int32_t replace_backquote(char *line);

// Runs a command text: pieces separated by ';', commands linked by && and ||.
void run_command_text(char *text);

// Runs one piece (TEXT_SIZE bytes, taken apart in place): its pipelines, the
// first always, each further one as the link before it and the status say.
void run_pipelines(char *piece);
