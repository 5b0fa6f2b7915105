// The command history: loading the file, browsing with Up and Down, saving
// each entered line to the file and to memory, and the failure reports.
#include "tests/shell/editor_fixture.h"

#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/promptline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace keys;

namespace {

std::vector<std::string> with_enter(std::vector<std::string> k) {
    k.push_back(ENTER);
    return k;
}

// Both ends are included: 2 to 4 gives "l2\nl3\nl4\n".
std::string numbered_lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "l" + std::to_string(i) + "\n";
    return text;
}

} // namespace

class ShellHistory : public LineEditor {
  protected:
    // The entries as Up shows them, newest first, by pressing Up `count` times
    // and keeping what each press drew; ends the line with Ctrl-U and Enter,
    // which saves an empty line.
    std::vector<std::string> recall(int count) {
        std::vector<std::string> shown;
        size_t first = queued.size();
        after_key = [&](size_t key) {
            // The first read of this call still reports the Enter of the line before, at index
            // first - 1, and Ctrl-U is reported after the last Up; neither belongs in the result.
            if (key < first || key >= first + count) return;
            std::string row = terminal.row_text(line_row);
            // The prompt is cut off, so a row with nothing but the prompt gives an empty entry.
            shown.push_back(row.substr(std::string(PROMPT).size()));
        };
        std::vector<std::string> line_keys(count, UP);
        // Edits to a recalled entry stay in memory, so this empties the entry the last Up stopped
        // on. Load the history again before relying on that entry in a second recall.
        line_keys.push_back(CTRL_U);
        line_keys.push_back(ENTER);
        enter(line_keys);
        // The callback refers to locals of this call and must not outlive it.
        after_key = nullptr;
        return shown;
    }
};

TEST_F(ShellHistory, MissingFileGivesNoEntriesAndTheFirstEnterCreatesIt) {
    EXPECT_EQ(recall(1), std::vector<std::string>{""});
    // The echoed Up has already moved the model's cursor up a row, so even without an entry to
    // show the editor has to move it back down.
    EXPECT_EQ(output_of(0), "\x1b[1B") << "nothing older to show";
    EXPECT_EQ(history_file(), "\n");
    EXPECT_EQ(enter(with_enter(typed("one"))), "one");
    EXPECT_EQ(history_file(), "\none\n");
    history_init();
    EXPECT_EQ(recall(3), (std::vector<std::string>{"one", "", ""}));
}

TEST_F(ShellHistory, CarriageReturnEndsALineSoCrLfAddsAnEmptyEntry) {
    write_history_file("a\r\nb\n");
    history_init();
    // The two line ends close "a" and then an empty line, giving three entries; the fourth Up
    // stays on the oldest.
    EXPECT_EQ(recall(4), (std::vector<std::string>{"b", "", "a", "a"}));
    EXPECT_EQ(history_file(), "a\n\nb\n\n");
}

TEST_F(ShellHistory, OnlyTheFirstTwentyLinesLoadAndASaveKeepsTwenty) {
    write_history_file(numbered_lines(1, 25));
    history_init();
    std::vector<std::string> shown = recall(21);
    EXPECT_EQ(shown.front(), "l20");
    EXPECT_EQ(shown[19], "l1");
    EXPECT_EQ(shown[20], "l1") << "Up at the oldest stays";
    // The empty line that recall enters is the twentieth entry: l1 drops out to make room, and l21
    // to l25, never loaded, are gone from the file too.
    EXPECT_EQ(history_file(), numbered_lines(2, 20) + "\n");
}

TEST_F(ShellHistory, BytesAfterTheLastLineEndAreNoEntry) {
    write_history_file("a\nb");
    history_init();
    EXPECT_EQ(recall(2), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(history_file(), "a\n\n");
}

TEST_F(ShellHistory, TwentyEntriesRollOverInMemoryAndInTheFile) {
    write_history_file(numbered_lines(1, 20));
    history_init();
    EXPECT_EQ(enter(with_enter(typed("new"))), "new");
    EXPECT_EQ(history_file(), numbered_lines(2, 20) + "new\n");
    std::vector<std::string> shown = recall(21);
    EXPECT_EQ(shown[0], "new");
    EXPECT_EQ(shown[1], "l20");
    // Press i shows l(21 - i) here, so index 19 is l2; l1 made way for "new", and one more Up has
    // nowhere to go.
    EXPECT_EQ(shown[19], "l2");
    EXPECT_EQ(shown[20], "l2");
}

TEST_F(ShellHistory, EditsToARecalledEntryStayInMemory) {
    write_history_file("ls\n");
    history_init();
    EXPECT_EQ(enter(with_enter({UP, std::string("x")})), "lsx");
    EXPECT_EQ(history_file(), "ls\nlsx\n");
    // Entry 0 keeps the edit, entry 1 is the entered line.
    EXPECT_EQ(recall(2), (std::vector<std::string>{"lsx", "lsx"}));
    // Reloading drops the edit made in memory: the file still has "ls" as its first line, followed
    // by "lsx" and the empty line from recall.
    history_init();
    EXPECT_EQ(recall(3), (std::vector<std::string>{"", "lsx", "ls"}));
}

TEST_F(ShellHistory, TypingUpAndDownShowsTheHalfTypedLineAgain) {
    write_history_file("ls\n");
    history_init();
    after_key = [&](size_t key) {
        if (key == 5) expect_shows("abc", 3);
    };
    EXPECT_EQ(enter(with_enter(typed("abc") + std::vector<std::string>{UP, DOWN})), "abc");
}

TEST_F(ShellHistory, EnteredEmptyLineIsAnEntry) {
    EXPECT_EQ(enter({ENTER}), "");
    EXPECT_EQ(history_file(), "\n");
}

TEST_F(ShellHistory, LongFileLineIsCutToASlotAndRecallingItOverflows) {
    write_history_file(std::string(1500, 'A') + "\nb\n");
    history_init();
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter({UP, UP, ENTER, ENTER}), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line too long\n");
    // The editor undoes the echoed Up, steps left over "b", clears to the end of the row and draws
    // the 1023 characters that the slot kept of 1500.
    EXPECT_EQ(output_of(1), "\x1b[1B\x1b[1D\x1b[K" + std::string(1023, 'A'));
    EXPECT_EQ(history_file(), std::string(1500, 'A') + "\nb\n") << "nothing saved";
}

TEST_F(ShellHistory, FailedOpenForWritingIsReportedAndMemoryStillGainsTheLine) {
    write_history_file("old\n");
    history_init();
    rt::sim::fail_opens(rt::OPEN_REWRITE, -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter(with_enter(typed("x"))), "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: failed to open /.HISTORY_FILE to save command.\n");
    EXPECT_EQ(history_file(), "old\n");
    // Set back before recall, because its closing Enter saves a line as well.
    rt::sim::fail_opens(rt::OPEN_REWRITE, 0);
    EXPECT_EQ(recall(2), (std::vector<std::string>{"x", "old"}));
}

TEST_F(ShellHistory, MissingFileAtSaveWritesTheNewLineAlone) {
    // A save reads the old lines back before it rewrites the file. With that open failing there
    // are none to keep, so "hidden" is replaced; history_file() sees the result because it reads
    // the disk directly.
    rt::sim::fail_opens(rt::OPEN_READ, -1);
    write_history_file("hidden\n");
    EXPECT_EQ(enter(with_enter(typed("x"))), "x");
    EXPECT_EQ(history_file(), "x\n");
}

TEST_F(ShellHistory, FailedWriteStopsWritingAndIsReportedOnce) {
    write_history_file("a\nb\n");
    history_init();
    // One write goes through and puts out "a"; the next fails, so not even its line end follows.
    // Memory gains the line all the same.
    rt::sim::fail_file_writes_after(1, -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter(with_enter(typed("x"))), "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "write error in saving command\n");
    EXPECT_EQ(history_file(), "a") << "the file keeps what was written before the failure";
    rt::sim::fail_file_writes_after(0, 0);
    EXPECT_EQ(recall(3), (std::vector<std::string>{"x", "b", "a"}));
}

TEST_F(ShellHistory, FailedReadsAreReportedAtLoadAndAtSave) {
    // A directory opens for reading but fails every read.
    std::filesystem::create_directory(history_path());
    // Capturing starts before the load because the load reports its own error. The save then fails
    // twice, once reading the old lines and once opening a directory for writing, which makes
    // three messages in all.
    testing::internal::CaptureStderr();
    history_init();
    EXPECT_EQ(enter(with_enter(typed("x"))), "x");
    // The code is whatever the runtime gives for a one-byte read of a directory.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::MatchesRegex("read error in file /.HISTORY_FILE: -[0-9]+\n"
                                      "read error in file /.HISTORY_FILE: -[0-9]+\n"
                                      "error: failed to open /.HISTORY_FILE to save command.\n"));
}
