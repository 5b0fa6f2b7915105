/*
 * Runs a byte stream through a three-state parser and applies the result to a sparse map of rows.
 * Plain bytes are handled in `feed`; an escape sequence gathers its parameters across calls until
 * a final byte hands them to `act`. State lasts between calls, so a sequence may be split over
 * several feeds. The query methods read the map without adding rows to it.
 */
#include "tests/shell/terminal_model.h"

#include <algorithm>

namespace {

// An absent count means 1. With width 10 and column 8, ESC [ 3 C gives min(9, 11) = 9. Any final
// byte drops the pending wrap, even an unknown one.
void act(TerminalModel &t, char final_byte, const std::string &parameters) {
    int n = parameters.empty() ? 1 : std::stoi(parameters);
    t.pending = false;
    switch (final_byte) {
    case 'A': t.row = std::max(0, t.row - n); break;
    case 'B': t.row += n; break;
    case 'C': t.column = t.width > 0 ? std::min(t.width - 1, t.column + n) : t.column + n; break;
    case 'D': t.column = std::max(0, t.column - n); break;
    case 'K': {
        std::string &text = t.rows[t.row];
        // The size test keeps an erase from padding a row that ends before the cursor.
        if (static_cast<int>(text.size()) > t.column) text.resize(t.column);
        break;
    }
    case 'J': {
        std::string &text = t.rows[t.row];
        if (static_cast<int>(text.size()) > t.column) text.resize(t.column);
        for (auto below = t.rows.upper_bound(t.row); below != t.rows.end();)
            below = t.rows.erase(below);
        break;
    }
    default: break; // a sequence this terminal does not know does nothing
    }
}

} // namespace

void TerminalModel::feed(char c) {
    switch (parse) {
    case Parse::TEXT:
        if (c == '\x1b') {
            parse = Parse::ESCAPE;
        } else if (c == '\n') {
            ++row;
            column = 0;
            pending = false;
        } else if (c == '\v') {
            ++row;
            pending = false;
        } else if (c == '\r') {
            column = 0;
            pending = false;
        } else if (c >= ' ' && c <= '~') {
            // The wrap put off earlier happens here. At width 4, "abcde" leaves `d` in column 3
            // and puts `e` in column 0 of the next row.
            if (pending) {
                ++row;
                column = 0;
                pending = false;
            }
            std::string &text = rows[row];
            // Fills the gap with blanks when the cursor has moved past the row's text.
            if (static_cast<int>(text.size()) <= column) text.resize(column + 1, ' ');
            text[column] = c;
            if (width > 0 && column == width - 1)
                pending = true;
            else
                ++column;
        }
        break;
    case Parse::ESCAPE:
        parameters.clear();
        parse = c == '[' ? Parse::SEQUENCE : Parse::TEXT;
        break;
    case Parse::SEQUENCE:
        if ((c >= '0' && c <= '9') || c == ';') {
            parameters += c;
        } else {
            act(*this, c, parameters);
            parse = Parse::TEXT;
        }
        break;
    }
}

std::string TerminalModel::row_text(int r) const {
    auto found = rows.find(r);
    return found == rows.end() ? std::string() : found->second;
}

std::string TerminalModel::trimmed_row(int r) const {
    std::string text = row_text(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool TerminalModel::blank_below(int r) const {
    for (const auto &[index, text] : rows) {
        if (index > r && text.find_first_not_of(' ') != std::string::npos) return false;
    }
    return true;
}
