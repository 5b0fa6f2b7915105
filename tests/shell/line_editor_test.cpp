// The line editor on an echoing terminal: exact output of the worked examples,
// what the user sees after each key, the overflow path, and the ways input can
// end the process.
#include "tests/shell/editor_fixture.h"

#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/promptline.h"

#include <gtest/gtest.h>

using namespace keys;

namespace {

std::string repeated(char c, size_t count) {
    return std::string(count, c);
}

} // namespace

// Keys count from 0, so `X` is key 5. The terminal echoes each key itself: an echoed Left already
// moves the cursor and needs no output, while the echoed `X` overwrote `b`. The editor steps back
// over that echo, then one more column to the line's start, clears, writes `aXbc` and goes back
// two columns to stand after `X`.
TEST_F(LineEditor, InsertAfterTwoLeftsWritesCorrectionThenRedraw) {
    after_key = [&](size_t key) {
        if (key == 5) expect_shows("aXbc", 2);
    };
    EXPECT_EQ(enter(typed("abc") + std::vector{LEFT, LEFT, std::string("X"), ENTER}), "aXbc");
    EXPECT_EQ(output_of(3), "");
    EXPECT_EQ(output_of(4), "");
    EXPECT_EQ(output_of(5), "\x1b[1D\x1b[1D\x1b[K"
                            "aXbc\x1b[2D");
    EXPECT_EQ(output_of(6), "") << "Enter writes nothing";
}

TEST_F(LineEditor, CtrlAGoesToTheStart) {
    after_key = [&](size_t key) {
        if (key == 3) expect_shows("abc", 0);
    };
    enter(typed("abc") + std::vector{CTRL_A, ENTER});
    EXPECT_EQ(output_of(3), "\x1b[3D\x1b[K"
                            "abc\x1b[3D");
}

// At cursor 0 there is nothing to step back over, so the output starts with the clear; a move of
// zero columns is not written at all.
TEST_F(LineEditor, BackspaceAtStartRemovesNothingButRedraws) {
    EXPECT_EQ(enter(typed("ab") + std::vector{CTRL_A, BACKSPACE, ENTER}), "ab");
    EXPECT_EQ(output_of(3), "\x1b[K"
                            "ab\x1b[2D");
}

// Echoed arrows move the terminal's cursor even where the line ends. Key 1 overshoots the end and
// is taken back; key 2 is a real move from 1 to 0, for which the echo is enough; key 3 lands in
// the prompt, so one step right restores it.
TEST_F(LineEditor, RightAtEndAndLeftAtStartUndoTheEcho) {
    after_key = [&](size_t key) {
        if (key == 1) expect_shows("a", 1);
        if (key == 3) expect_shows("a", 0);
    };
    EXPECT_EQ(enter(std::vector{std::string("a"), RIGHT, LEFT, LEFT, ENTER}), "a");
    EXPECT_EQ(output_of(1), "\x1b[1D");
    EXPECT_EQ(output_of(2), "");
    EXPECT_EQ(output_of(3), "\x1b[1C");
}

TEST_F(LineEditor, UpWithAHalfTypedLineShowsTheEntryAndKeepsTheTypedOne) {
    write_history_file("ls\n");
    history_init();
    after_key = [&](size_t key) {
        if (key == 2) expect_shows("ls", 2);
        if (key == 3) expect_shows("ab", 2);
    };
    EXPECT_EQ(enter(typed("ab") + std::vector{UP, DOWN, ENTER}), "ab");
    // The echoed Up has moved the cursor a row up, so the row is put right first; otherwise the
    // clear would hit the row above. Down mirrors this.
    EXPECT_EQ(output_of(2), "\x1b[1B\x1b[2D\x1b[K"
                            "ls");
    EXPECT_EQ(output_of(3), "\x1b[1A\x1b[2D\x1b[K"
                            "ab");
}

TEST_F(LineEditor, UpWithNothingOlderAndDownOnTheFreshSlotOnlyUndoTheEcho) {
    after_key = [&](size_t key) {
        if (key >= 1) expect_shows("a", 1);
    };
    EXPECT_EQ(enter(std::vector{std::string("a"), UP, DOWN, ENTER}), "a");
    EXPECT_EQ(output_of(1), "\x1b[1B");
    EXPECT_EQ(output_of(2), "\x1b[1A");
}

// The echo drops the cursor one row in the same column. The move up must come before the clear, or
// the row below would be wiped instead.
TEST_F(LineEditor, CtrlKAtStartEmptiesTheLineAfterUndoingTheVerticalTab) {
    after_key = [&](size_t key) {
        if (key == 3) expect_shows("", 0);
    };
    EXPECT_EQ(enter(typed("ab") + std::vector{CTRL_A, CTRL_K, ENTER}), "");
    EXPECT_EQ(output_of(3), "\x1b[1A\x1b[K");
}

TEST_F(LineEditor, CtrlKInTheMiddleKeepsTheTextBeforeTheCursor) {
    EXPECT_EQ(enter(typed("abcd") + std::vector{LEFT, LEFT, CTRL_K, std::string("X"), ENTER}),
              "abX");
}

// The cursor stands at 3, 3 and 0 in turn, so the cut takes the whole line, then `abc`, then
// nothing. The character under the cursor stays.
TEST_F(LineEditor, CtrlURemovesTheTextBeforeTheCursor) {
    EXPECT_EQ(enter(typed("abc") + std::vector{CTRL_U, ENTER}), "");
    EXPECT_EQ(enter(typed("abcd") + std::vector{LEFT, CTRL_U, ENTER}), "d");
    EXPECT_EQ(enter(typed("ab") + std::vector{CTRL_A, CTRL_U, ENTER}), "ab");
}

struct WordCase {
    const char *name;
    std::string text;
    int lefts; // Left presses before Ctrl-W
    std::string line;
    int cursor;
};

class LineEditorCtrlW : public LineEditor, public ::testing::WithParamInterface<WordCase> {};

TEST_P(LineEditorCtrlW, RemovesThePreviousWord) {
    const WordCase &c = GetParam();
    std::vector<std::string> line_keys = typed(c.text);
    for (int i = 0; i < c.lefts; ++i) line_keys.push_back(LEFT);
    line_keys.push_back(CTRL_W);
    // Each character is one key, so the last index is Ctrl-W's. It is taken before Enter is
    // appended, or the check would follow the wrong key.
    size_t ctrl_w = line_keys.size() - 1;
    after_key = [&](size_t key) {
        if (key == ctrl_w) expect_shows(c.line, c.cursor);
    };
    line_keys.push_back(ENTER);
    EXPECT_EQ(enter(line_keys), c.line);
}

// Separators left of the cursor go first, then the word before them. In `ab cd ef` with one Left
// the cursor is 7, on `f`: only `e` goes, leaving `ab cd f` and cursor 6. The names become part of
// the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditorCtrlW,
    ::testing::Values(WordCase{"SeparatorsAfterTheWordGoToo", "ls -l  ", 0, "ls ", 3},
                      WordCase{"WordAtTheEnd", "ls -l", 0, "ls ", 3},
                      WordCase{"AtPositionZero", "ab", 2, "ab", 0},
                      WordCase{"OnlySeparators", "  \t ", 0, "", 0},
                      // The scan starts before the cursor, so a cursor on a
                      // word right after a separator still removes the word
                      // before it.
                      WordCase{"CursorOnAWordAfterASeparator", "ab cd", 2, "cd", 0},
                      WordCase{"InsideAWord", "ab cd ef", 1, "ab cd f", 6}),
    [](const testing::TestParamInfo<WordCase> &info) { return std::string(info.param.name); });

TEST_F(LineEditor, IgnoredBytesChangeAndWriteNothing) {
    // The zero byte is built with a count because the literal "\0" would give an empty string.
    std::vector<std::string> ignored{"\t", std::string(1, '\0'), "\x80", "\xff", "\x02", "\x1f"};
    std::vector<std::string> line_keys = typed("ab") + ignored;
    line_keys.push_back(ENTER);
    EXPECT_EQ(enter(line_keys), "ab");
    for (size_t key = 2; key < 2 + ignored.size(); ++key) EXPECT_EQ(output_of(key), "");
}

// The editor ends a sequence at the byte after `[`. Of ESC [ 3 ~ it drops the first three bytes,
// and `~` is left as an ordinary character, inserted at cursor 1.
TEST_F(LineEditor, UnknownEscapeSequenceIsIgnoredAndDeleteKeyInsertsTilde) {
    EXPECT_EQ(enter(typed("ab") + std::vector{std::string("\x1b[Z"), LEFT, std::string("\x1b[3"),
                                              std::string("~"), ENTER}),
              "a~b");
    EXPECT_EQ(output_of(2), "");
    EXPECT_EQ(output_of(4), "");
}

TEST_F(LineEditor, BackspaceKeysRemoveTheCharacterBeforeTheCursor) {
    EXPECT_EQ(enter(typed("abc") + std::vector{LEFT, BACKSPACE, std::string("\x08"), ENTER}), "c");
}

TEST_F(LineEditor, CarriageReturnEndsTheLineToo) {
    EXPECT_EQ(enter(typed("ab") + std::vector{std::string("\r")}), "ab");
}

// A buffer of 5 takes at most 3 characters: a line that reaches 5 - 1 = 4 already counts as
// overflow.
TEST_F(LineEditor, EnterCopiesIntoTheCallersBufferWithinItsSize) {
    EXPECT_EQ(enter(typed("abc") + std::vector{ENTER}, 5), "abc");
}

TEST_F(LineEditor, LongestLineIsTwoShortOfTheBuffer) {
    std::string longest = repeated('x', 1022);
    EXPECT_EQ(enter(typed(longest) + std::vector{ENTER}), longest);
    EXPECT_EQ(history_file(), longest + "\n");
}

// The 1023rd `x`, key 1022, starts the overflow. Keys 1023 and 1024, `y` and `z`, are read and
// thrown away up to the Enter, and the call returns an empty line.
TEST_F(LineEditor, OverflowWithFullBufferDropsTheRestOfTheLine) {
    write_history_file("old\n");
    history_init();
    testing::internal::CaptureStderr();
    std::string typed_keys = repeated('x', 1023) + "yz";
    EXPECT_EQ(
        enter(typed(typed_keys) + std::vector{ENTER, std::string("o"), std::string("k"), ENTER}),
        "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line too long\n");
    EXPECT_TRUE(output_of(1023).empty() && output_of(1024).empty()) << "dropped keys are not drawn";
    EXPECT_EQ(history_file(), "old\n") << "nothing saved";
    // The input after the line end is the next line's.
    after_key = nullptr;
    EXPECT_EQ(enter({}), "ok");
}

// With size 1 the limit of 0 characters is reached before the first key. `a`, `b` and the carriage
// return are dropped; the second call adds no keys and reads the `c` left over.
TEST_F(LineEditor, OverflowWithBufferOfOneReadsNoKey) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter(typed("ab\rc") + std::vector{ENTER}, 1), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line too long\n");
    for (size_t key = 0; key < 3; ++key) EXPECT_EQ(output_of(key), "") << "nothing written";
    EXPECT_EQ(enter({}), "c");
}

TEST_F(LineEditor, OverflowWithSmallBufferAtNMinusOneCharacters) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter(typed("abcd") + std::vector{ENTER}, 5), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line too long\n");
}

// The call returns normally here, whereas input that ends while a line is still being typed exits
// with code 1.
TEST_F(LineEditor, EndOfInputWhileDroppingOnlyEndsTheDropping) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter(typed("abc"), 1), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line too long\n");
}

using LineEditorDeathTest = LineEditor;

// EXPECT_EXIT runs the statement in a child process and matches the pattern against its standard
// error, so `^$` demands that nothing is printed.
TEST_F(LineEditorDeathTest, EndOfInputBeforeEnterEndsTheProcessQuietly) {
    EXPECT_EXIT(enter(typed("ab")), testing::ExitedWithCode(1), "^$");
}

TEST_F(LineEditorDeathTest, EndOfInputInsideAnEscapeSequenceEndsTheProcess) {
    EXPECT_EXIT(enter({std::string("\x1b")}), testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(enter({std::string("\x1b[")}), testing::ExitedWithCode(1), "^$");
}

// ESC followed by `x` is fatal, while ESC [ with an unknown third byte is merely ignored.
TEST_F(LineEditorDeathTest, InvalidEscapeEndsTheProcessWithAMessage) {
    EXPECT_EXIT(enter(typed("a") + std::vector{std::string("\x1bx"), ENTER}),
                testing::ExitedWithCode(1), "^read error: invalid control key\n$");
}

namespace {
int32_t failing_read(void *, uint32_t) {
    return -3;
}
} // namespace

TEST_F(LineEditorDeathTest, FailedReadEndsTheProcessWithItsCode) {
    // The hook is set inside the statement, so it takes effect in the child process and not in the
    // test process.
    EXPECT_EXIT(
        {
            rt::sim::set_input_hook(failing_read);
            enter({});
        },
        testing::ExitedWithCode(1), "^read error: -3\n$");
}
