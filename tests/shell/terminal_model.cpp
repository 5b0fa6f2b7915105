/*
 * Replays editor output on a screen without right or bottom margin and keeps only the rows that
 * were touched. feed() collects a sequence's digits in the model and hands them to act() with the
 * final byte; both move the same cursor. row_text() and blank_below() then read the result without
 * adding rows.
 */
#include "tests/shell/terminal_model.h"

#include <algorithm>

namespace {

void act(TerminalModel &t, char final_byte, const std::string &parameters) {
    int n = parameters.empty() ? 1 : std::stoi(parameters);
    switch (final_byte) {
    case 'A': t.row = std::max(0, t.row - n); break;
    case 'B': t.row += n; break;
    case 'C': t.column += n; break;
    case 'D': t.column = std::max(0, t.column - n); break;
    case 'K': {
        // Erasing shortens the row instead of blanking it: "abcdef" with the cursor at column 2
        // becomes "ab".
        std::string &text = t.rows[t.row];
        if (static_cast<int>(text.size()) > t.column) text.resize(t.column);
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
        } else if (c == '\v') {
            ++row;
        } else if (c == '\r') {
            column = 0;
        } else if (c >= ' ' && c <= '~') {
            std::string &text = rows[row];
            // Fills the gap left by cursor moves: writing at column 5 of "ab" first makes the row
            // six characters long.
            if (static_cast<int>(text.size()) <= column) text.resize(column + 1, ' ');
            text[column++] = c;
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

bool TerminalModel::blank_below(int r) const {
    // Untouched rows are absent from the map and so count as blank.
    for (const auto &[index, text] : rows) {
        if (index > r && text.find_first_not_of(' ') != std::string::npos) return false;
    }
    return true;
}
