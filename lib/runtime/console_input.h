// The console's input side: what a person types becomes the bytes a reader of
// descriptor 0 gets, each with the echo that the terminal shows for it.
//
// The line editor assumes an echoing terminal: every byte it reads has already
// been shown and acted on (a printable key stands at the cursor, an arrow has
// moved the cursor). This unit makes that true on a real terminal and hands the
// editor only keys it knows:
//
//   typed                      delivered              echoed when delivered
//   printable                  itself                 itself
//   CR, LF, CR LF              LF                     CR LF
//   Up / Down                  ESC [ A / ESC [ B      ESC M / ESC D (RI / IND:
//                                                     they scroll at the top and
//                                                     bottom rows, where a
//                                                     cursor move would not move)
//   Right / Left               ESC [ C / ESC [ D      the same
//   Ctrl-K (vertical tab)      itself                 ESC D (IND)
//   Home / End                 Ctrl-A / Ctrl-E        nothing
//   Delete                     DELETE_KEYS (below)    each key's own echo
//   Ctrl-C                     see ConsoleEvent       nothing
//   Ctrl-D                     the end of input       nothing
//   other escape sequences     nothing                nothing
//   ESC [ row ; column R       nothing (the column is kept, console_input_ask_position)
//   Backspace, other controls  itself                 nothing
//
// Echo happens when a byte is delivered, not when it is typed: text pasted or
// typed ahead shows line by line as the reader takes it, after the output of
// the commands before it. Ctrl-D takes its place in the queue too, so that
// "abc" Ctrl-D "def" typed ahead reads as abc, the end, then def.
//
// Pure logic, no system calls: both runtimes keep one ConsoleInput, feed it the
// bytes they read from the terminal, and take delivered bytes with their echo.
#pragma once

#include <array>
#include <cstdint>

// Delete removes the character under the cursor and does nothing at the end of
// the line. The editor has no such key, and the console cannot see where its
// cursor is, so Delete is made of keys whose sum is exact in both cases:
// insert " xy"; Right (passes the character under the cursor, or does nothing
// at the end); Backspace (removes that character, or the 'y'); Ctrl-W (removes
// the rest of the word back to the inserted space); Backspace (the space).
// A line within three characters of the editor's limit is given up as too long.
constexpr const char *DELETE_KEYS = " xy\x1b[C\x7f\x17\x7f";

// Ctrl-C while the line editor reads cancels the line: Down as often as the
// history is deep brings the editor back to the fresh line (a recalled entry
// keeps its text), then Ctrl-E and Ctrl-U empty it.
constexpr int32_t CONSOLE_HISTORY_DEPTH = 20;

// Delivered bytes waiting for a reader: enough for a cancelled line and a few
// lines typed ahead. Typed bytes that find it full are dropped.
constexpr uint32_t CONSOLE_PENDING_MAX = 512;

// How a delivered byte is echoed.
enum class ConsoleEcho : uint8_t {
    NONE,
    SELF,    // the byte itself
    NEWLINE, // CR LF
    UP,      // ESC M (RI)
    DOWN,    // ESC D (IND)
    RIGHT,   // ESC [ C
    LEFT,    // ESC [ D
    END,     // not a byte: the end of input (Ctrl-D), nothing echoed
};

// What a typed byte meant beyond the bytes it queued (console_input_feed).
enum class ConsoleEvent : uint8_t {
    NONE,
    // Ctrl-D: the end of input was queued (console_input_end_next).
    END_OF_INPUT,
    // Ctrl-C while no line editor reads: the queue was emptied, and the
    // foreground program is to end (the runtime decides how).
    INTERRUPT,
    // Ctrl-C while the line editor reads: the keys that cancel the line are queued.
    LINE_CANCELLED,
    // The queue was full: the byte, or the keys it stands for, were dropped.
    DROPPED,
};

struct ConsoleInput {
    // Escape sequence being read: ESC, ESC [ (CSI) or ESC O (SS3).
    enum class Parse : uint8_t { TEXT, ESCAPE, CSI, SS3 } parse;
    bool after_cr;    // an LF right after a CR is the same Enter
    bool editing;     // a line editor reads (console_input_set_editing)
    uint8_t argument; // CSI: the numeric parameter so far, 0xff once unusable
    // CSI: the last parameter so far (at most 9999) and the ';' before it, for
    // the terminal's cursor position report while one is asked for.
    uint16_t number;
    uint8_t separators;
    bool position_asked;
    uint16_t position_column; // 0 until a report came
    uint32_t head;            // the oldest pending byte
    uint32_t count;
    std::array<char, CONSOLE_PENDING_MAX> pending;
    std::array<ConsoleEcho, CONSOLE_PENDING_MAX> echo;
};

void console_input_init(ConsoleInput *console);

// Whether the reader of descriptor 0 is the line editor: Ctrl-C then cancels
// the line instead of interrupting.
void console_input_set_editing(ConsoleInput *console, bool editing);

// The terminal has been asked where its cursor is (ESC [ 6 n): its report,
// ESC [ row ; column R, is taken as an answer instead of as a key (Shift-F3
// sends the same shape on some terminals, so only while asked).
void console_input_ask_position(ConsoleInput *console);
// The column (from 1) of the report asked for, or 0 while none has come.
inline uint16_t console_input_position_column(const ConsoleInput *console) {
    return console->position_column;
}

// Takes one byte typed at the terminal.
ConsoleEvent console_input_feed(ConsoleInput *console, char byte);

// Takes the next delivered byte into *byte and writes its echo into echo_out
// (at most CONSOLE_ECHO_MAX bytes). Returns the echo's length, or -1 when
// nothing is pending.
constexpr uint32_t CONSOLE_ECHO_MAX = 3;
int32_t console_input_take(ConsoleInput *console, char *byte, char *echo_out);

inline bool console_input_pending(const ConsoleInput *console) {
    return console->count > 0;
}

// Whether the next thing pending is the end of input. A reader that has taken
// nothing yet takes it (console_input_take) and reports the end; one that has
// bytes stops before it and reports the end on its next read.
inline bool console_input_end_next(const ConsoleInput *console) {
    return console->count > 0 && console->echo[console->head] == ConsoleEcho::END;
}

// How many columns the terminal shows when it does not say.
constexpr int32_t CONSOLE_COLUMNS_DEFAULT = 80;

// The code a program ends with when Ctrl-C ends it (128 and the interrupt
// signal's number, as terminals have it elsewhere).
constexpr int32_t EXIT_CODE_INTERRUPTED = 130;

namespace rt {
// Each runtime keeps the console of descriptor 0 and implements these.

// The shell switches it on around read_command, so that Ctrl-C cancels the
// line then and ends the foreground program at any other time.
void console_editing(bool editing);

// The shell calls this when a command line starts to run: Ctrl-C typed from
// now on, while no line editor reads, ends the line's programs.
void console_line_start();

// Whether Ctrl-C has ended the running line; the shell starts nothing more of it.
bool console_interrupted();

// For a child shell that runs a job in the background: Ctrl-C typed for the
// foreground leaves the job alone.
void console_background();

// The terminal's width, asked once at the start of an interactive shell: the
// cursor goes to column 999 (ESC 7 ESC [ 999 C, the terminal stops it at its
// last column), ESC [ 6 n asks where it is, and ESC 8 puts it back. Keys typed
// meanwhile stay queued. CONSOLE_COLUMNS_DEFAULT when no report comes within a
// bounded wait; 0 when descriptor 0 is no terminal.
int32_t console_columns();

// wait for a program of the running line, watching the console meanwhile:
// Ctrl-C ends the program, which then gives EXIT_CODE_INTERRUPTED. Typed
// bytes stay queued, in order, for whoever reads the console next.
int32_t wait_foreground(int32_t id, int32_t *exit_code);
} // namespace rt
