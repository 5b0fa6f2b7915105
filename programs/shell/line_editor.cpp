// Line editor for an echoing terminal.
//
// The terminal has already shown every byte the editor reads: a printable key
// stands at the terminal cursor, an arrow sequence has moved the cursor, a
// vertical tab (Ctrl-K) has moved it one row down. The line is one terminal
// row from the column where the cursor stood when read_command began. The
// editor never echoes; it undoes what the echo got wrong for its model of the
// line, then redraws the whole line after every change to the text.
//
// Sequences written (n is a decimal count, never 0):
//   ESC [ n D   cursor left n: to the line's first column before a redraw, back
//               from the end of the line to the cursor after one, and undoing
//               the echo's move of a printable key or of Right at the line's end
//   ESC [ 1 C   cursor right 1: undoes the echo of Left at the line's start
//   ESC [ 1 A   cursor up 1: undoes the echo's row move of Ctrl-K and of Down
//   ESC [ 1 B   cursor down 1: undoes the echo's row move of Up
//   ESC [ K     erase from the cursor to the end of the row
//   the line's text
//
// A line that does not fit on the terminal's row (once the shell has told the
// editor its width, line_editor_set_screen) is drawn across rows instead: the
// terminal wraps it, and the editor keeps the cursor's row in the line from
// the cursor's index. Its redraw goes up to the line's first row (ESC [ n A),
// back to the line's first column (CR, ESC [ n C), erases to the end of the
// screen (ESC [ J), writes the line and moves back to the cursor (ESC [ n A,
// CR, ESC [ n C or D). A line ending at a row's last column leaves the
// terminal's cursor pending at the margin; a space and CR after it take the
// cursor to the next row, on terminals that defer the wrap and on those that
// do not. Lines that fit keep the one-row sequences above exactly.
//
// Down writes ESC [ 1 A like Up writes ESC [ 1 B, whether or not there is a
// newer line to show: both keep the row right wherever the echo moved the
// cursor, which is every row but the screen's edge (the top row for Up, the
// bottom row for Down).
#include "programs/shell/history.h"
#include "programs/shell/promptline.h"

#include "lib/runtime/io.h"

#include <cstring>

namespace {

constexpr const char *SEPARATORS = " \n\t\r";

constexpr char KEY_CTRL_A = 0x01;
constexpr char KEY_CTRL_E = 0x05;
constexpr char KEY_BACKSPACE = 0x08;
constexpr char KEY_LINE_FEED = 0x0a;
constexpr char KEY_CTRL_K = 0x0b; // vertical tab
constexpr char KEY_CARRIAGE_RETURN = 0x0d;
constexpr char KEY_CTRL_U = 0x15;
constexpr char KEY_CTRL_W = 0x17;
constexpr char KEY_ESCAPE = 0x1b;
constexpr char KEY_DELETE = 0x7f;

int32_t active_cmd_idx = 0; // the slot shown and edited
int32_t cmd_length = 0;
int32_t cursor_pos = 0;
int32_t prev_cursor = 0; // where the terminal cursor stood before this key

// The terminal's width (0 while unknown: every line is drawn on one row), the
// column where the line starts, and the length of the line as last drawn.
int32_t screen_columns = 0;
int32_t start_column = 0;
int32_t shown_length = 0;

char *line() {
    return history_slot(active_cmd_idx);
}

bool is_separator(char c) {
    return strchr(SEPARATORS, c) != nullptr;
}

// One byte of a key. End of input or a failed read ends the process.
char read_key_byte() {
    char c = 0;
    int32_t r = rt::read(0, &c, 1);
    if (r == 1) return c;
    if (r < 0) rt::debugf("read error: %d\n", r);
    rt::exit(1);
}

// Whether a line of `length` characters, with the cursor anywhere in it or at
// its end, stays on the row it starts on.
bool fits(int32_t length) {
    return screen_columns == 0 || start_column + length < screen_columns;
}

// Whether the line, as drawn or as it is now, needs the drawing across rows.
bool wrapping() {
    return !fits(shown_length) || !fits(cmd_length);
}

int32_t row_of(int32_t index) {
    return (start_column + index) / screen_columns;
}

int32_t column_of(int32_t index) {
    return (start_column + index) % screen_columns;
}

// Moves the terminal cursor from (row, column) to line index `to`; rows are
// counted in the line and every row moved through holds part of it.
void move_cursor(int32_t row, int32_t column, int32_t to) {
    int32_t to_row = row_of(to);
    int32_t to_column = column_of(to);
    if (to_row < row) rt::printf("\x1b[%dA", row - to_row);
    if (to_row > row) rt::printf("\x1b[%dB", to_row - row);
    if (to_column == column) return;
    if (to_column == 0) {
        rt::printf("\r");
    } else if (to_column > column) {
        rt::printf("\x1b[%dC", to_column - column);
    } else {
        rt::printf("\x1b[%dD", column - to_column);
    }
}

// The line across rows, from the row the terminal cursor is on (prev_cursor's).
void redraw_wrapped(const char *text) {
    int32_t row = row_of(prev_cursor);
    if (row > 0) rt::printf("\x1b[%dA", row);
    rt::printf("\r");
    if (start_column > 0) rt::printf("\x1b[%dC", start_column);
    rt::printf("\x1b[J");
    rt::printf("%s", text);
    if (cmd_length > 0 && column_of(cmd_length) == 0) rt::printf(" \r");
    move_cursor(row_of(cmd_length), column_of(cmd_length), cursor_pos);
}

void refresh_display(const char *text) {
    if (wrapping()) {
        redraw_wrapped(text);
        shown_length = cmd_length;
        return;
    }
    shown_length = cmd_length;
    if (prev_cursor > 0) rt::printf("\x1b[%dD", prev_cursor);
    rt::printf("\x1b[K");
    rt::printf("%s", text);
    if (cmd_length - cursor_pos > 0) rt::printf("\x1b[%dD", cmd_length - cursor_pos);
}

// Left or Right: the echo moved the cursor one column on its row, stopping at
// the margins; `to` is where the cursor belongs.
void after_arrow_echo(int32_t step, int32_t to) {
    int32_t column = column_of(prev_cursor) + step;
    if (column < 0) column = 0;
    if (column > screen_columns - 1) column = screen_columns - 1;
    move_cursor(row_of(prev_cursor), column, to);
}

void move_to_start() {
    cursor_pos = 0;
    refresh_display(line());
}

void move_to_end() {
    cursor_pos = cmd_length;
    refresh_display(line());
}

// With the width known the arrows take the echo's stop at the margins into
// account; elsewhere this writes what the one-row rule does.
void move_left() {
    if (screen_columns > 0) {
        int32_t to = cursor_pos > 0 ? cursor_pos - 1 : 0;
        after_arrow_echo(-1, to);
        cursor_pos = to;
        prev_cursor = to;
        return;
    }
    if (cursor_pos > 0) {
        --cursor_pos;
        --prev_cursor;
    } else {
        rt::printf("\x1b[%dC", 1);
    }
}

void move_right() {
    if (screen_columns > 0) {
        int32_t to = cursor_pos < cmd_length ? cursor_pos + 1 : cmd_length;
        after_arrow_echo(1, to);
        cursor_pos = to;
        prev_cursor = to;
        return;
    }
    if (cursor_pos < cmd_length) {
        ++cursor_pos;
        ++prev_cursor;
    } else {
        rt::printf("\x1b[%dD", 1);
    }
}

void insert_char(char c) {
    char *text = line();
    memmove(text + cursor_pos + 1, text + cursor_pos, cmd_length - cursor_pos);
    text[cursor_pos] = c;
    text[cmd_length + 1] = '\0';
    ++cmd_length;
    ++cursor_pos;
    // Across rows the redraw starts with a carriage return, which also takes
    // back the echo's step (or its stop at the margin).
    if (!wrapping()) rt::printf("\x1b[%dD", 1);
    refresh_display(text);
}

void delete_before_cursor() {
    char *text = line();
    if (cursor_pos > 0) {
        memmove(text + cursor_pos - 1, text + cursor_pos, cmd_length - cursor_pos + 1);
        --cursor_pos;
        --cmd_length;
        text[cmd_length] = '\0';
    }
    refresh_display(text);
}

// Removes text[start, cursor_pos) and leaves the cursor at start.
void delete_back_to(int32_t start) {
    char *text = line();
    memmove(text + start, text + cursor_pos, cmd_length - cursor_pos);
    cmd_length -= cursor_pos - start;
    text[cmd_length] = '\0';
    cursor_pos = start;
    refresh_display(text);
}

void kill_to_end() {
    rt::printf("\x1b[%dA", 1);
    line()[cursor_pos] = '\0';
    cmd_length = cursor_pos;
    refresh_display(line());
}

void kill_to_start() {
    delete_back_to(0);
}

// The word before the cursor and the separators between it and the cursor.
void delete_previous_word() {
    const char *text = line();
    int32_t i = cursor_pos - 1;
    while (i >= 0 && is_separator(text[i])) --i;
    while (i >= 0 && !is_separator(text[i])) --i;
    delete_back_to(i + 1);
}

void show_slot(int32_t index) {
    active_cmd_idx = index;
    cmd_length = static_cast<int32_t>(strlen(line()));
    cursor_pos = cmd_length;
    refresh_display(line());
}

void history_older() {
    rt::printf("\x1b[%dB", 1);
    if (active_cmd_idx > 0) show_slot(active_cmd_idx - 1);
}

void history_newer() {
    rt::printf("\x1b[%dA", 1);
    if (active_cmd_idx < history_count()) show_slot(active_cmd_idx + 1);
}

// ESC has been read. Acts on the byte after ESC [ alone; any further bytes of
// a longer sequence come in later as keys of their own.
void handle_escape() {
    if (read_key_byte() != '[') {
        rt::debugf("read error: invalid control key\n");
        rt::exit(1);
    }
    switch (read_key_byte()) {
    case 'A': history_older(); break;
    case 'B': history_newer(); break;
    case 'C': move_right(); break;
    case 'D': move_left(); break;
    default: break;
    }
}

// The echo of Enter took the cursor to the start of the row below its own;
// a line across rows has the cursor go below its last character's row.
void leave_line() {
    if (fits(cmd_length)) return;
    int32_t below = row_of(cmd_length - 1) + 1;
    int32_t echoed = row_of(cursor_pos) + 1;
    if (below < echoed) rt::printf("\x1b[%dA", echoed - below);
    for (int32_t row = echoed; row < below; ++row) rt::printf("\n");
}

void finish_line(char *buffer, int32_t n) {
    leave_line();
    line()[cmd_length] = '\0';
    strncpy(buffer, line(), n - 1);
    buffer[n - 1] = '\0';
    history_save(buffer);
}

// The line is too long for the caller: drop the rest of it, up to its end.
void give_up_line(char *buffer) {
    rt::debugf("line too long\n");
    for (;;) {
        char c = 0;
        if (rt::read(0, &c, 1) != 1 || c == '\r' || c == '\n') break;
    }
    buffer[0] = '\0';
}

// Returns true when the key ends the line.
bool handle_key(char c) {
    switch (c) {
    case KEY_CTRL_A: move_to_start(); break;
    case KEY_CTRL_E: move_to_end(); break;
    case KEY_BACKSPACE:
    case KEY_DELETE: delete_before_cursor(); break;
    case KEY_LINE_FEED:
    case KEY_CARRIAGE_RETURN: return true;
    case KEY_CTRL_K: kill_to_end(); break;
    case KEY_CTRL_U: kill_to_start(); break;
    case KEY_CTRL_W: delete_previous_word(); break;
    case KEY_ESCAPE: handle_escape(); break;
    default:
        // Bytes 0x80 and above are negative and ignored like the other controls.
        if (c >= ' ' && c <= '~') insert_char(c);
        break;
    }
    return false;
}

} // namespace

void line_editor_set_screen(int32_t columns, int32_t start) {
    screen_columns = columns > 0 ? columns : 0;
    start_column = screen_columns > 0 && start > 0 ? start % screen_columns : 0;
}

void read_command(char *buffer, int32_t n) {
    active_cmd_idx = history_count();
    cmd_length = 0;
    cursor_pos = 0;
    prev_cursor = 0;
    shown_length = 0;
    line()[0] = '\0';
    if (n - 1 <= 0) {
        give_up_line(buffer);
        return;
    }
    for (;;) {
        char c = read_key_byte();
        prev_cursor = cursor_pos;
        if (handle_key(c)) {
            finish_line(buffer, n);
            return;
        }
        if (cmd_length >= n - 1) {
            give_up_line(buffer);
            return;
        }
    }
}
