// A terminal as the line editor sees it: one byte stream (the echo of each key
// and the editor's output, in the order they happen) acting on a screen.
// Understood: printable characters, ESC [ n A/B/C/D (cursor moves), ESC [ K
// (erase to the end of the row), ESC [ J (erase to the end of the screen),
// vertical tab (one row down), line feed (next row, first column), carriage
// return (first column). Other bytes do nothing.
//
// Rows are unbounded unless `width` is set. With a width, the cursor stops at
// the last column for ESC [ C, and a character written there leaves it pending
// at the margin: the next character goes to the start of the row below, while
// a cursor move or CR first drops the pending wrap (as VT100s and xterm do).
#pragma once

#include <map>
#include <string>
#include <string_view>

struct TerminalModel {
    std::map<int, std::string> rows;
    int row = 5;
    int column = 0;
    int width = 0;        // 0: rows without end
    bool pending = false; // at the last column, the wrap not yet done

    enum class Parse { TEXT, ESCAPE, SEQUENCE } parse = Parse::TEXT;
    std::string parameters;

    void feed(char c);
    void feed(std::string_view bytes) {
        for (char c : bytes) feed(c);
    }
    // Row `r` as written, and without its trailing blanks.
    std::string row_text(int r) const;
    std::string trimmed_row(int r) const;
    // True when no row below `r` holds anything but blanks.
    bool blank_below(int r) const;
};
