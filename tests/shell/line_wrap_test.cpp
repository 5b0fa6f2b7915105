// The line editor on a terminal of fixed width: a line longer than its row is
// drawn across rows and edited in place, with the terminal wrapping as VT100s
// and xterm do (the cursor pending at the right margin). The prompt "$ " takes
// two columns, so the first row holds 38 characters of the line at width 40.
#include "tests/shell/editor_fixture.h"

#include "programs/shell/promptline.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace keys;

namespace {

// 38 characters: the first row's share at width 40.
const std::string ROW = "abcdefghijklmnopqrstuvwxyz0123456789AB";

std::vector<std::string> times(const std::string &key, int count) {
    return std::vector<std::string>(static_cast<size_t>(count), key);
}

std::string cut(const std::string &text, size_t at, size_t count) {
    return text.substr(0, at) + text.substr(at + count);
}

std::string words(int count) {
    std::string text = "echo";
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        text += " w" + std::string(3 - number.size(), '0') + number;
    }
    return text;
}

struct WrapCase {
    const char *name;
    int width;
    std::string history; // the history file
    std::vector<std::string> keys;
    std::string line; // shown after the last key, then entered
    int cursor;
};

const std::string LONG = ROW + ROW + "xyz"; // 79: three rows at width 40
// A word across the first row's edge (columns 33 to 42 of the screen).
const std::string TWO_WORDS = ROW.substr(0, 30) + " abcdefghij klm";

const WrapCase CASES[] = {
    {"FillsTheFirstRow", 40, "", typed(ROW), ROW, 38},
    {"OnePastTheFirstRow", 40, "", typed(ROW + "C"), ROW + "C", 39},
    {"LeftFromTheSecondRowsStart", 40, "", typed(ROW) + std::vector{LEFT}, ROW, 37},
    {"LeftAndRightAcrossTheEdge", 40, "", typed(ROW + "C") + std::vector{LEFT, LEFT, RIGHT},
     ROW + "C", 38},
    {"InsertOnTheFirstRowsLastColumn", 40, "",
     typed(ROW + "CD") + std::vector{CTRL_A} + times(RIGHT, 37) + typed("X"),
     ROW.substr(0, 37) + "X" + ROW.substr(37) + "CD", 38},
    {"InsertOnTheSecondRowsFirstColumn", 40, "",
     typed(ROW + "CD") + std::vector{CTRL_A} + times(RIGHT, 38) + typed("X"), ROW + "XCD", 39},
    {"InsertThatPushesTheLineOverTheEdge", 40, "",
     typed(ROW.substr(0, 37)) + std::vector{CTRL_A} + typed("X"), "X" + ROW.substr(0, 37), 1},
    {"BackspaceOnTheSecondRowsStart", 40, "",
     typed(ROW + "CD") + times(LEFT, 2) + std::vector{BACKSPACE}, cut(ROW + "CD", 37, 1), 37},
    {"BackspaceBackToOneRow", 40, "", typed(ROW + "C") + times(BACKSPACE, 2), ROW.substr(0, 37),
     37},
    {"HomeOnThreeRows", 40, "", typed(LONG) + std::vector{CTRL_A}, LONG, 0},
    {"EndOnThreeRows", 40, "", typed(LONG) + std::vector{CTRL_A, CTRL_E}, LONG, 79},
    {"LeftAtTheStartOfAWrappedLine", 40, "", typed(LONG) + std::vector{CTRL_A, LEFT}, LONG, 0},
    {"RightAtTheEndOnTheLastColumn", 40, "", typed(LONG.substr(0, 77)) + std::vector{RIGHT},
     LONG.substr(0, 77), 77},
    {"RightAtTheEndOnAFreshRow", 40, "", typed(LONG.substr(0, 78)) + std::vector{RIGHT},
     LONG.substr(0, 78), 78},
    {"CtrlUFromTheSecondRow", 40, "", typed(LONG) + times(LEFT, 30) + std::vector{CTRL_U},
     LONG.substr(49), 0},
    {"CtrlKAtTheEdge", 40, "",
     typed(LONG) + std::vector{CTRL_A} + times(RIGHT, 38) + std::vector{CTRL_K}, ROW, 38},
    {"CtrlWOnAWordAcrossTheEdge", 40, "", typed(TWO_WORDS) + times(LEFT, 4) + std::vector{CTRL_W},
     ROW.substr(0, 30) + "  klm", 31},
    {"UpToALongerLine", 40, LONG + "\n", typed("ab") + std::vector{UP}, LONG, 79},
    {"UpToALongerLineAndDownToTheShortOne", 40, LONG + "\n", typed("ab") + std::vector{UP, DOWN},
     "ab", 2},
    {"UpToAShorterLine", 40, "short\n", typed(LONG) + std::vector{UP}, "short", 5},
    {"AtEightyColumnsAnEditInTheMiddle", 80, "",
     typed(words(40)) + times(LEFT, 100) + typed("X") + std::vector{BACKSPACE, BACKSPACE},
     cut(words(40), 103, 1), 103},
    {"AtEightyColumnsAcrossTheEdge", 80, "",
     typed(words(20)) + std::vector{CTRL_A} + times(RIGHT, 78) + typed("Z") +
         std::vector{LEFT, LEFT},
     words(20).substr(0, 78) + "Z" + words(20).substr(78), 77},
};

void PrintTo(const WrapCase &c, std::ostream *out) {
    *out << c.name;
}

class WrappedLine : public LineEditor, public ::testing::WithParamInterface<WrapCase> {};

} // namespace

// After the last key the rows show the prompt and the line, the cursor in its
// place; Ctrl-E and Enter then give the line and leave the cursor below it.
TEST_P(WrappedLine, ShowsTheLineAfterTheKeys) {
    const WrapCase &c = GetParam();
    write_history_file(c.history);
    history_init();
    use_width(c.width);
    std::string mismatch = "never checked";
    after_key = [&](size_t key) {
        if (key + 1 == c.keys.size()) mismatch = screen_mismatch(c.line, c.cursor);
    };
    EXPECT_EQ(enter(c.keys + std::vector{CTRL_E, ENTER}), c.line);
    EXPECT_EQ(mismatch, "");
    int rows = (2 + static_cast<int>(c.line.size()) - (c.line.empty() ? 0 : 1)) / c.width + 1;
    EXPECT_EQ(terminal.row, line_row + rows);
    EXPECT_EQ(terminal.column, 0);
}

INSTANTIATE_TEST_SUITE_P(AtTheRowsEdges, WrappedLine, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<WrapCase> &info) {
                             return std::string(info.param.name);
                         });

// The exact bytes when a key takes the line to the end of the first row: the
// cursor would be left pending at the margin, so a space and CR follow.
TEST_F(LineEditor, ALineEndingOnTheRowsLastColumnTakesTheCursorToTheNextRow) {
    use_width(40);
    enter(typed(ROW) + std::vector{ENTER});
    EXPECT_EQ(output_of(36), "\x1b[1D\x1b[36D\x1b[K" + ROW.substr(0, 37)) << "still one row";
    EXPECT_EQ(output_of(37), "\r\x1b[2C\x1b[J" + ROW + " \r");
}

// Enter with the cursor on the first of three rows: the next output starts
// below the line, not over its second row.
TEST_F(LineEditor, EnterInsideAWrappedLineLeavesTheCursorBelowIt) {
    use_width(40);
    std::string line = ROW + ROW + "xyz";
    EXPECT_EQ(enter(typed(line) + std::vector{CTRL_A, ENTER}), line);
    EXPECT_EQ(terminal.row, line_row + 3);
    EXPECT_EQ(terminal.column, 0);
    terminal.feed("out");
    EXPECT_EQ(terminal.row_text(line_row + 1), ROW + "xy");
    EXPECT_EQ(terminal.row_text(line_row + 2), "z");
    EXPECT_EQ(terminal.row_text(line_row + 3), "out");
}
