/*
 * Runs the line editor on a queue of keys against a model of the terminal, with a scratch
 * directory as the runtime's root. Static hooks reach the running test through one shared pointer,
 * so one fixture is active at a time. The read hook hands over a byte per call and echoes it to
 * the model; the write hook feeds the editor's output to the same model and files it under the key
 * being handled. Queue and indices run on across calls within a test, so key numbers count from
 * its start.
 */
#include "tests/shell/editor_fixture.h"

#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/promptline.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

LineEditor *LineEditor::current = nullptr;

std::vector<std::string> typed(const std::string &text) {
    std::vector<std::string> result;
    for (char c : text) result.emplace_back(1, c);
    return result;
}

void LineEditor::SetUp() {
    char pattern[] = "/tmp/shell_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    rt::sim::set_root(root.c_str());
    current = this;
    rt::sim::set_input_hook(read_hook);
    rt::sim::set_output_hook(write_hook);
    line_editor_set_screen(0, 0);
    // The root must be set by now, as the history is loaded from a file under it.
    history_init();
}

void LineEditor::use_width(int columns) {
    terminal.width = columns;
    line_editor_set_screen(columns, static_cast<int32_t>(std::string(PROMPT).size()));
}

void LineEditor::TearDown() {
    rt::sim::clear_hooks();
    current = nullptr;
    std::filesystem::remove_all(root);
}

void LineEditor::write_history_file(const std::string &contents) const {
    std::ofstream(history_path(), std::ios::binary) << contents;
}

std::string LineEditor::history_file() const {
    std::ifstream file(history_path(), std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void LineEditor::queue(const std::vector<std::string> &more) {
    queued.insert(queued.end(), more.begin(), more.end());
    outputs.resize(queued.size());
}

std::string LineEditor::enter(const std::vector<std::string> &line_keys, int n) {
    queue(line_keys);
    terminal.feed(PROMPT);
    line_row = terminal.row;
    std::vector<char> buffer(n > 0 ? n : 1, '?');
    read_command(buffer.data(), n);
    return std::string(buffer.data());
}

std::string LineEditor::screen_mismatch(const std::string &line, int cursor) const {
    std::string shown = PROMPT + line;
    int at = static_cast<int>(std::string(PROMPT).size()) + cursor;
    // Without a width the row is taken as one column longer than the text, so the divisions below
    // give row 0 even with the cursor at the end.
    int width = terminal.width > 0 ? terminal.width : static_cast<int>(shown.size()) + 1;
    // Text that exactly fills its rows counts one more, empty row: 34 characters on 17 columns
    // give line_row + 2, where the cursor belongs after the last one.
    int last_row = line_row + static_cast<int>(shown.size()) / width;
    std::ostringstream report;
    for (int r = line_row; r <= last_row; ++r) {
        size_t from = static_cast<size_t>((r - line_row) * width);
        std::string want = from < shown.size() ? shown.substr(from, width) : "";
        want.erase(want.find_last_not_of(' ') + 1); // rows are compared without trailing blanks
        if (terminal.trimmed_row(r) != want)
            report << "row " << r << " shows " << testing::PrintToString(terminal.row_text(r))
                   << ", not " << testing::PrintToString(want) << "; ";
    }
    if (!terminal.blank_below(last_row)) report << "text below row " << last_row << "; ";
    int want_row = line_row + at / width;
    int want_column = at % width;
    if (terminal.row != want_row || terminal.column != want_column || terminal.pending)
        report << "cursor at row " << terminal.row << " column " << terminal.column
               << (terminal.pending ? " (wrap pending)" : "") << ", not row " << want_row
               << " column " << want_column;
    return report.str();
}

void LineEditor::expect_shows(const std::string &line, int cursor) const {
    if (terminal.width > 0) {
        EXPECT_EQ(screen_mismatch(line, cursor), "") << "the line " << line;
        return;
    }
    EXPECT_EQ(terminal.row_text(line_row), PROMPT + line);
    EXPECT_EQ(terminal.row, line_row);
    EXPECT_EQ(terminal.column, static_cast<int>(std::string(PROMPT).size()) + cursor);
    EXPECT_TRUE(terminal.blank_below(line_row));
}

// Out of keys: end of input.
int32_t LineEditor::read_hook(void *buffer, uint32_t n) {
    LineEditor &t = *current;
    if (n == 0) return 0;
    // A key counts as handled once the editor asks for another first byte. This comes before the
    // end-of-input check, so the last queued key is reported too if the editor reads on.
    if (t.next_byte == 0 && t.next_key > 0 && t.after_key) t.after_key(t.next_key - 1);
    if (t.next_key >= t.queued.size()) return 0;
    const std::string &key = t.queued[t.next_key];
    char c = key[t.next_byte];
    // The index moves on only when the byte count reaches the key's size, so a queued key needs at
    // least one byte.
    if (++t.next_byte == key.size()) {
        ++t.next_key;
        t.next_byte = 0;
    }
    t.terminal.feed(c);
    *static_cast<char *>(buffer) = c;
    return 1;
}

// Output belongs to the key whose bytes were read last.
void LineEditor::write_hook(const char *bytes, uint32_t n) {
    LineEditor &t = *current;
    // Between keys the output goes to the one just completed: after three keys next_key is 3 and
    // the index 2. Before the first byte the subtraction wraps around, and the next line sets the
    // index to 0.
    size_t key = t.next_byte > 0 ? t.next_key : t.next_key - 1;
    if (t.next_key == 0 && t.next_byte == 0) key = 0;
    t.outputs.resize(std::max(t.outputs.size(), key + 1));
    t.outputs[key].append(bytes, n);
    t.terminal.feed(std::string_view(bytes, n));
}
