// Control flow and scripts. A command text is lines; each line is pieces
// separated by ';'; a piece is a command (pipelines linked by && and ||, see
// command.h), or starts with a keyword:
//
//   if LIST; then LIST; { elif LIST; then LIST; } [ else LIST; ] fi
//   while LIST; do LIST; done
//   for NAME in WORDS; do LIST; done
//
// where a line end may stand for each ';' and a LIST is one or more pieces.
// `if` runs the first branch whose LIST ends with status 0; `while` runs its
// body as long as the condition does; `for` gives NAME each of the WORDS in
// turn, expanded as a command's words are. Each construct is checked whole
// before any of it runs: a syntax error is reported, naming the line in a
// script ("sh: line 3: unmatched 'fi'"), and ends the text.
#pragma once

#include <cstdint>

constexpr int32_t SCRIPT_SIZE = 16384; // a script's bytes with a NUL, or the lines of one command
constexpr int32_t MAX_ITEMS = 1024;    // pieces and keywords of one text
constexpr int32_t MAX_NESTING = 16;    // constructs inside each other
constexpr int32_t MAX_FOR_NESTING = 4; // for loops inside each other

// Runs the command text `text` (taken apart in place).
void run_text(char *text);

// Adds a line typed at the prompt to the ones waiting, and runs them once
// they hold whole constructs. Returns false while a construct is open: the
// next line continues it (the prompt shows "> " then).
bool run_typed_line(const char *line);

// Runs the script argv[0] with $0 its path and $1... the rest of argv (argc
// words). Returns the status of its last command, or STATUS_NOT_FOUND
// (command.h) when it cannot be read, with a message.
int32_t run_script(int32_t argc, char **argv);
