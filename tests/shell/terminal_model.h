// A terminal as the line editor sees it: one byte stream (the echo of each key
// and the editor's output, in the order they happen) acting on a screen.
// Understood: printable characters, ESC [ n A/B/C/D (cursor moves), ESC [ K
// (erase to the end of the row), vertical tab (one row down), line feed (next
// row, first column), carriage return (first column). Other bytes do nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct TerminalModel {
    std::map<int, std::string> rows;
    int row = 5;
    int column = 0;

    enum class Parse { TEXT, ESCAPE, SEQUENCE } parse = Parse::TEXT;
    std::string parameters;

    void feed(char c);
    void feed(std::string_view bytes) {
        for (char c : bytes) feed(c);
    }
    std::string row_text(int r) const;
    // True when no row below `r` holds anything but blanks.
    bool blank_below(int r) const;
};
