/*
 * Interprets the bytes a program writes to a terminal and keeps the resulting screen as rows of
 * characters. `feed` is a small state machine: plain text acts at once, ESC waits for one more
 * byte, and ESC [ collects parameters until a final byte hands them to `act`. The state lasts
 * between calls, so a sequence may arrive in pieces. Cursor moves have to clear `pending`, or the
 * next character would wrap from the wrong place.
 */
#include "tests/shell/screen_model.h"

#include <algorithm>

ScreenModel::ScreenModel(int row_count, int columns, bool wrapping)
    : rows(row_count, std::string(columns, ' ')), wraps(wrapping) {}

void ScreenModel::index() {
    if (row + 1 < static_cast<int>(rows.size())) {
        ++row;
        return;
    }
    rows.erase(rows.begin());
    rows.emplace_back(rows.front().size(), ' ');
    ++scrolled_up;
}

void ScreenModel::reverse_index() {
    if (row > 0) {
        --row;
        return;
    }
    rows.pop_back();
    rows.insert(rows.begin(), std::string(rows.front().size(), ' '));
}

// A missing count means 1. Any final byte drops the pending wrap, even one that does nothing else.
void ScreenModel::act(char final_byte) {
    int n = parameters.empty() ? 1 : std::stoi(parameters);
    int last_row = static_cast<int>(rows.size()) - 1;
    int last_column = static_cast<int>(rows[0].size()) - 1;
    pending = false;
    switch (final_byte) {
    case 'A': row = std::max(0, row - n); break;
    case 'B': row = std::min(last_row, row + n); break;
    case 'C': column = std::min(last_column, column + n); break;
    case 'D': column = std::max(0, column - n); break;
    case 'K': std::fill(rows[row].begin() + column, rows[row].end(), ' '); break;
    case 'J':
        std::fill(rows[row].begin() + column, rows[row].end(), ' ');
        for (int r = row + 1; r <= last_row; ++r) std::fill(rows[r].begin(), rows[r].end(), ' ');
        break;
    default: break;
    }
}

void ScreenModel::feed(char c) {
    switch (parse) {
    case Parse::TEXT:
        if (c == '\x1b') {
            parse = Parse::ESCAPE;
        } else if (c == '\n') {
            index();
            column = 0;
            pending = false;
        } else if (c == '\v') {
            index();
            pending = false;
        } else if (c == '\r') {
            column = 0;
            pending = false;
        } else if (c >= ' ' && c <= '~') {
            if (pending) {
                index();
                column = 0;
                pending = false;
            }
            rows[row][column] = c;
            if (column + 1 < static_cast<int>(rows[row].size()))
                ++column;
            else
                pending = wraps;
        }
        break;
    case Parse::ESCAPE:
        parameters.clear();
        parse = Parse::TEXT;
        if (c == '[') parse = Parse::SEQUENCE;
        // `D` here moves down a row and keeps the column; it is not the cursor-left `D` that `act`
        // handles after ESC [.
        if (c == 'D' || c == 'M') pending = false;
        if (c == 'D') index();
        if (c == 'M') reverse_index();
        break;
    case Parse::SEQUENCE:
        if ((c >= '0' && c <= '9') || c == ';') {
            parameters += c;
        } else {
            act(c);
            parse = Parse::TEXT;
        }
        break;
    }
}

std::string ScreenModel::text(int r) const {
    std::string line = rows.at(r);
    // On a blank row `find_last_not_of` gives `npos`, and adding 1 wraps it to 0, so the whole row
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}
