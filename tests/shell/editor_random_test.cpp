// Random keys against a plain model of the editing rules: after every key the
// terminal shows the model's line with the cursor at the model's position.
// The seed is printed; SHELL_TEST_SEED=<seed> replays a run.
#include "tests/shell/editor_fixture.h"

#include "programs/shell/promptline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <random>
#include <sstream>

using namespace keys;

namespace {

// The editing rules, on strings: the history entries, the fresh slot, the slot
// shown and the cursor.
struct ReferenceEditor {
    std::deque<std::string> entries;
    std::string fresh;
    size_t active = 0;
    size_t cursor = 0;

    // The slot one past the last entry stands for the fresh line. The result is a reference, so
    // editing a recalled entry changes that entry itself.
    std::string &line() { return active == entries.size() ? fresh : entries[active]; }
    bool separator(char c) { return std::string(" \n\t\r").find(c) != std::string::npos; }

    void begin() {
        fresh.clear();
        active = entries.size();
        cursor = 0;
    }
    void show(size_t slot) {
        active = slot;
        cursor = line().size();
    }
    // A key whose guard fails falls through the whole chain and changes nothing: Backspace at
    // column 0 reaches the last test, where 0x7f lies above '~', and an arrow at its limit is
    // three bytes long. The reference to the text is taken before Up or Down switches the slot.
    void key(const std::string &k) {
        std::string &text = line();
        if (k == CTRL_A)
            cursor = 0;
        else if (k == CTRL_E)
            cursor = text.size();
        else if (k == BACKSPACE && cursor > 0)
            text.erase(--cursor, 1);
        else if (k == CTRL_K)
            text.erase(cursor);
        else if (k == CTRL_U)
            text.erase(0, cursor), cursor = 0;
        else if (k == CTRL_W) {
            // Blanks before the cursor go first, then the word before them. In "ab  cd " with the
            // cursor at 7, start moves to 6 and then to 4, which leaves "ab  ".
            size_t start = cursor;
            while (start > 0 && separator(text[start - 1])) --start;
            while (start > 0 && !separator(text[start - 1])) --start;
            text.erase(start, cursor - start);
            cursor = start;
        } else if (k == LEFT && cursor > 0)
            --cursor;
        else if (k == RIGHT && cursor < text.size())
            ++cursor;
        else if (k == UP && active > 0)
            show(active - 1);
        else if (k == DOWN && active < entries.size())
            show(active + 1);
        else if (k.size() == 1 && k[0] >= ' ' && k[0] <= '~')
            text.insert(cursor++, 1, k[0]);
    }
    void finish() {
        // Adds a copy of the line, so a recalled entry stays in its place with its edits. Until
        // begin() runs again, active may point at a different slot than before, as the new entry
        // takes the fresh line's index.
        entries.push_back(line());
        if (entries.size() > static_cast<size_t>(HISTORY_LIMIT)) entries.pop_front();
    }
};

std::string random_key(std::mt19937 &random, size_t line_length) {
    // The last five change nothing in the model, so the editor has to leave the line alone for
    // them as well. The NUL key is built by count because a "\0" literal would become a string
    // without bytes.
    static const std::vector<std::string> moves{
        LEFT,   RIGHT,  UP,     DOWN,     CTRL_A,
        CTRL_E, CTRL_K, CTRL_U, CTRL_W,   BACKSPACE,
        "\t",   "\x80", "\x02", "\x1b[Z", std::string(1, '\0')};
    static const std::string printable = "ab -x/_~";
    std::uniform_int_distribution<size_t> pick(0, 99);
    // Fewer than half of the keys add a character, and none do from 900 on, which keeps lines
    // clear of the 1024 bytes that enter() allows by default.
    if (pick(random) < 45 && line_length < 900)
        return std::string(1, printable[pick(random) % printable.size()]);
    return moves[pick(random) % moves.size()];
}

unsigned seed_for_run() {
    const char *given = std::getenv("SHELL_TEST_SEED");
    return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                            : static_cast<unsigned>(std::time(nullptr));
}

} // namespace

void LineEditor::random_lines(int width) {
    if (width > 0) use_width(width);
    unsigned seed = seed_for_run();
    std::cout << "SHELL_TEST_SEED=" << seed << "\n";
    SCOPED_TRACE("SHELL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    ReferenceEditor model;
    write_history_file("ls -l\necho  a b\n\ncd /x\n");
    // SetUp loaded the history before this file existed, so it is loaded again here.
    history_init();
    model.entries = {"ls -l", "echo  a b", "", "cd /x"};
    // Kept apart from the model's entries because editing a recalled entry changes memory but not
    // the file.
    std::deque<std::string> file_lines = model.entries;

    std::vector<std::string> line_keys;
    std::string mismatch;
    // Enter is reported only at the next line's first read, when the prompt is drawn and the model
    // has begun again; that call therefore checks the empty new line. The callback holds
    // references to locals, so keys may be read only while this function runs.
    after_key = [&](size_t key) {
        model.key(queued[key]);
        // Only the first mismatch is kept, since later ones mostly follow from it. It is recorded
        // here and asserted in the loop, because a fatal assertion would leave just the callback.
        if (!mismatch.empty()) return;
        if (terminal.width > 0) {
            std::string wrong = screen_mismatch(model.line(), static_cast<int>(model.cursor));
            if (!wrong.empty())
                mismatch = "after key " + std::to_string(key) + " (" +
                           testing::PrintToString(queued[key]) + ") with the line " +
                           testing::PrintToString(model.line()) + ": " + wrong;
            return;
        }
        std::string want = PROMPT + model.line();
        int want_column = static_cast<int>(std::string(PROMPT).size() + model.cursor);
        if (terminal.row_text(line_row) != want || terminal.row != line_row ||
            terminal.column != want_column || !terminal.blank_below(line_row)) {
            std::ostringstream report;
            report << "after key " << key << " (" << testing::PrintToString(queued[key])
                   << "): row shows " << testing::PrintToString(terminal.row_text(line_row))
                   << " cursor at row " << terminal.row << " column " << terminal.column
                   << "; the line is " << testing::PrintToString(want) << " cursor column "
                   << want_column;
            mismatch = report.str();
        }
    };

    constexpr int LINES = 30;
    for (int l = 0; l < LINES && mismatch.empty(); ++l) {
        model.begin();
        line_keys.clear();
        std::uniform_int_distribution<int> length(0, 60);
        // Keys are drawn as the model goes, so lines stay well under the limit.
        ReferenceEditor planner = model;
        // The planner is a copy that runs ahead to give random_key the line's length; the model
        // itself moves only as the editor handles the keys.
        for (int k = length(random); k > 0; --k) {
            line_keys.push_back(random_key(random, planner.line().size()));
            planner.key(line_keys.back());
        }
        line_keys.push_back(ENTER);
        std::string entered = enter(line_keys);
        ASSERT_EQ(mismatch, "");
        if (width > 0) {
            // Enter leaves the cursor below the whole line.
            int rows = static_cast<int>(std::string(PROMPT).size() + entered.size()) / width;
            // Text that ends exactly at the edge uses no further row: the prompt and 15 characters
            // fill 17 columns, the division gives 1, and this takes it back to 0, so the cursor is
            // expected on line_row + 1.
            if (!entered.empty() && (std::string(PROMPT).size() + entered.size()) % width == 0)
                --rows;
            ASSERT_EQ(terminal.row, line_row + rows + 1) << "line " << l;
            ASSERT_EQ(terminal.column, 0);
        }
        EXPECT_EQ(entered, model.line());
        model.finish();
        file_lines.push_back(entered);
        if (file_lines.size() > static_cast<size_t>(HISTORY_LIMIT)) file_lines.pop_front();
    }
    // The file has the lines as entered; edits to recalled entries stay in memory.
    std::string expected_file;
    for (const std::string &entry : file_lines) expected_file += entry + "\n";
    EXPECT_EQ(history_file(), expected_file);
}

TEST_F(LineEditor, RandomKeysKeepTheTerminalInStepWithTheLine) {
    random_lines(0);
}

// Lines of up to 60 characters on 17 columns: up to four rows, every key at or
// near a row's edge now and then.
TEST_F(LineEditor, RandomKeysKeepANarrowTerminalInStepWithTheWrappedLine) {
    random_lines(17);
}
