// A terminal screen of fixed size, as a person sees it: the cursor stops at
// the margins for cursor moves, while line feed, vertical tab and IND (ESC D)
// scroll the screen up at the bottom row and RI (ESC M) scrolls it down at the
// top row. Understood besides: printable characters, CR, ESC [ n A/B/C/D,
// ESC [ K, ESC [ J. Other bytes do nothing.
//
// A character written on the last column leaves the cursor there. A screen
// made with `wraps` then holds the wrap pending, as VT100s and xterm do: the
// next character goes to the start of the row below (scrolling at the bottom),
// while a cursor move or CR first drops the pending wrap. Without `wraps` the
// next character overwrites the last column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ScreenModel {
    ScreenModel(int rows, int columns, bool wraps = false);

    std::vector<std::string> rows; // each `columns` wide, blank-padded
    int row = 0;
    int column = 0;
    int scrolled_up = 0; // rows that left the screen at the top
    bool wraps = false;
    bool pending = false; // at the last column, the wrap not yet done

    void feed(char c);
    void feed(std::string_view bytes) {
        for (char c : bytes) feed(c);
    }
    // Row `r` without its trailing blanks.
    std::string text(int r) const;

  private:
    enum class Parse { TEXT, ESCAPE, SEQUENCE } parse = Parse::TEXT;
    std::string parameters;
    void index();
    void reverse_index();
    void act(char final_byte);
};
