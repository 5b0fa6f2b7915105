// The editor's text, keys and screen on sim (programs/bin/edit_core.h): keys
// fed in, then the text, the cursor and the screen the editor draws, read
// through a small model of the VT100 screen it writes for.
#include "programs/bin/edit_core.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives one shared editor with keys and checks its text, cursor and screen. A test begins with
// start() or editor_init, since the editor still holds what the test before left. type() passes
// keys to editor_key, and draw() collects the editor's output in `drawn` through keep() and
// replays it on a Screen of the editor's size. The last tests go through editor_load and KEY_SAVE
// to real files in the host's working directory.
Editor editor; // too big for the stack

// The sink is a plain function without a context argument, so the bytes it collects need a place
// outside it. draw() empties this before each drawing.
std::string drawn;
void keep(const char *bytes, uint32_t n) {
    drawn.append(bytes, n);
}

// The escapes the editor writes: CUP (ESC [ r ; c H), EL (ESC [ K), SGR and
// the cursor's visibility (ignored), CR, LF, printable characters.
struct Screen {
    std::vector<std::string> rows;
    // Both count from 0. The column may equal the width after the last cell of a row is written;
    // another character there fails the test instead of wrapping.
    int row = 0, column = 0;
    Screen(int height, int width) : rows(height, std::string(width, ' ')) {}

    void feed(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // Skips to the final byte, the first in the range '@' to '~'. If the bytes run out
                // first, bytes[end] is the string's closing NUL, which act() ignores.
                size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
                std::string parameters = bytes.substr(i + 2, end - i - 2);
                act(bytes[end], parameters);
                // The loop's own ++i then steps past the final byte.
                i = end;
            } else if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                // LF moves down without touching the column. ASSERT returns from feed() alone, so
                // the caller goes on with the screen as it was drawn up to here.
                ASSERT_LT(row + 1, static_cast<int>(rows.size())) << "the screen would scroll";
                ++row;
            } else {
                // An ESC without '[' after it also ends up here and fails.
                ASSERT_TRUE(c >= ' ' && c <= '~') << "byte " << int(c);
                ASSERT_LT(column, static_cast<int>(rows[row].size())) << "past the right edge";
                rows[row][column++] = c;
            }
        }
    }
    void act(char final, const std::string &parameters) {
        if (final == 'H') {
            // A bare ESC [ H goes to the top left corner. Parameters count from 1, so "5;20"
            // becomes row 4, column 19.
            int r = 1, c = 1;
            if (!parameters.empty()) sscanf(parameters.c_str(), "%d;%d", &r, &c);
            row = r - 1;
            column = c - 1;
        } else if (final == 'K') {
            // Blanks from the cursor to the right edge and leaves the cursor where it is.
            rows[row].replace(column, rows[row].size() - column, rows[row].size() - column, ' ');
        }
    }
    std::string text(int r) const {
        std::string t = rows[r];
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is empty.
        // Trailing blanks that the editor drew are lost in the same way.
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
};

std::string contents() {
    return std::string(editor.text, editor.length);
}

// Puts the text straight into the buffer without loading a file or typing it, so it does not count
// as a change. The text must fit EDIT_BUFFER_MAX. The rows include the status line: 6 rows show
// five lines of text.
void start(const std::string &text, uint32_t rows = 6, uint32_t columns = 20) {
    editor_init(&editor, "notes");
    text.copy(editor.text, text.size());
    editor.length = static_cast<uint32_t>(text.size());
    editor.rows = rows;
    editor.columns = columns;
}

void type(const std::vector<int32_t> &keys) {
    for (int32_t key : keys) editor_key(&editor, key);
}

Screen draw() {
    drawn.clear();
    Output out{};
    out.sink = keep;
    editor_draw(&editor, &out);
    // Output may still hold bytes back, so without the flush the end of the drawing could be
    // missing.
    output_flush(&out);
    Screen screen(static_cast<int>(editor.rows), static_cast<int>(editor.columns));
    screen.feed(drawn);
    return screen;
}

// The expected line and column count from 1, as in the status line.
struct KeysCase {
    const char *name;
    const char *before;
    std::vector<int32_t> keys;
    const char *after;
    uint32_t line, column;
};

TEST(EditCore, KeysChangeTheTextAndMoveTheCursor) {
    // In the row on aimed columns, End stands at column 7, the line "x" has room for column 2 at
    // most, and the third line gets 7 back. In the wrapping search, the first search goes from
    // column 2 to the "one" at column 9; the second, with nothing typed, repeats the text and
    // comes round to column 1.
    const KeysCase cases[] = {
        {"typing inserts at the cursor", "bc", {KEY_RIGHT, 'x', KEY_HOME, 'a'}, "abxc", 1, 2},
        {"Enter splits a line", "abcd", {KEY_RIGHT, KEY_RIGHT, KEY_ENTER}, "ab\ncd", 2, 1},
        {"Backspace at a line's start joins it", "ab\ncd", {KEY_DOWN, KEY_RUBOUT}, "abcd", 1, 3},
        {"Delete at a line's end joins the next", "ab\ncd", {KEY_END, KEY_DELETE}, "abcd", 1, 3},
        {"Backspace at the start does nothing", "ab", {KEY_BACKSPACE, KEY_LEFT}, "ab", 1, 1},
        {"Delete at the end does nothing", "ab", {KEY_END, KEY_DELETE, KEY_RIGHT}, "ab", 1, 3},
        {"Up and Down keep the column they aim for",
         "abcdef\nx\nabcdef",
         {KEY_END, KEY_DOWN, KEY_DOWN},
         "abcdef\nx\nabcdef",
         3,
         7},
        {"Up on the first line and Down on the last stay",
         "ab\ncd",
         {KEY_UP, KEY_DOWN, KEY_DOWN},
         "ab\ncd",
         2,
         1},
        {"Tab is a byte of the text", "", {KEY_TAB, 'a'}, "\ta", 1, 3},
        {"controls the editor has no use for are ignored", "a", {0x02, 0x1b, 0x0b, 0}, "a", 1, 1},
        {"search goes forward, then wraps to the start",
         "one two one",
         {KEY_RIGHT, KEY_FIND, 'o', 'n', 'e', KEY_ENTER, KEY_FIND, KEY_ENTER},
         "one two one",
         1,
         1},
        {"a search not found leaves the cursor",
         "abc",
         {KEY_RIGHT, KEY_FIND, 'z', KEY_ENTER},
         "abc",
         1,
         2},
        {"keys typed while searching edit the search only",
         "abc",
         {KEY_FIND, 'x', KEY_RUBOUT, 'c', KEY_ENTER, 'Z'},
         "abZc",
         1,
         4},
        {"Ctrl-G cancels a search", "abc", {KEY_FIND, 'b', KEY_CANCEL, 'Z'}, "Zabc", 1, 2},
    };
    for (const KeysCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.before);
        type(c.keys);
        EXPECT_EQ(contents(), c.after);
        EXPECT_EQ(editor_line(&editor), c.line);
        EXPECT_EQ(editor_column(&editor), c.column);
    }
}

TEST(EditCore, QuitAsksOnceWhenThereAreUnsavedChanges) {
    start("a");
    type({KEY_QUIT});
    EXPECT_TRUE(editor.done) << "nothing changed: quits at once";
    // 80 columns, so that the status line has room for the whole question.
    start("a", 6, 80);
    type({'b', KEY_QUIT});
    EXPECT_FALSE(editor.done);
    EXPECT_NE(std::string(draw().text(5)).find("Ctrl-Q again quits"), std::string::npos);
    // KEY_RIGHT takes back the earlier request, so this KEY_QUIT counts as a first one. The next
    // KEY_QUIT follows it directly and ends the editor.
    type({KEY_RIGHT, KEY_QUIT});
    EXPECT_FALSE(editor.done) << "another key between asks again";
    type({KEY_QUIT});
    EXPECT_TRUE(editor.done);
}

TEST(EditCore, TheViewFollowsTheCursorDownAndBack) {
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
    start(text, 6, 40); // five text rows
    Screen screen = draw();
    EXPECT_EQ(screen.text(0), "line 1");
    EXPECT_EQ(screen.text(4), "line 5");
    for (int i = 0; i < 7; ++i) type({KEY_DOWN});
    screen = draw();
    EXPECT_EQ(screen.text(0), "line 4");
    EXPECT_EQ(screen.text(4), "line 8");
    EXPECT_EQ(screen.row, 4);
    EXPECT_NE(screen.text(5).find("line 8, column 1"), std::string::npos);
    for (int i = 0; i < 5; ++i) type({KEY_UP});
    screen = draw();
    EXPECT_EQ(screen.text(0), "line 3");
    EXPECT_EQ(screen.row, 0);
    // Past the end: the rows below the text show '~'.
    start("a\nb");
    screen = draw();
    EXPECT_EQ(screen.text(1), "b");
    EXPECT_EQ(screen.text(2), "~");
    EXPECT_EQ(screen.text(4), "~");
}

TEST(EditCore, ALongLineScrollsTheViewSideways) {
    std::string line;
    for (int i = 0; i < 50; ++i) line += static_cast<char>('a' + i % 26);
    start(line + "\nshort\n");
    type({KEY_END});
    Screen screen = draw();
    // 20 columns: the last 20 of the line's 50 and the cursor after them, on
    // the last column.
    EXPECT_EQ(screen.text(0), line.substr(31));
    // The cursor stands after the last character, at index 50. With it on column 19 the view
    // begins at index 31, so the row shows the characters 31 to 49. The five letters of "short"
    // lie left of that.
    EXPECT_EQ(screen.column, 19);
    EXPECT_EQ(screen.text(1), "") << "the other rows move with it";
    type({KEY_HOME});
    screen = draw();
    EXPECT_EQ(screen.text(0), line.substr(0, 20));
    EXPECT_EQ(screen.text(1), "short");
    EXPECT_EQ(screen.column, 0);
}

TEST(EditCore, TheStatusLineShowsNameLineColumnAndChanges) {
    start("ab\ncd", 6, 60);
    EXPECT_EQ(draw().text(5), " notes  line 1, column 1");
    type({KEY_DOWN, KEY_RIGHT, 'x'});
    EXPECT_EQ(draw().text(5), " notes [modified]  line 2, column 3");
    type({KEY_FIND, 'c', 'd'});
    Screen screen = draw();
    EXPECT_EQ(screen.text(5), " notes [modified]  line 2, column 3  search: cd");
    EXPECT_EQ(screen.row, 5) << "the cursor stands at the search text";
    // A narrow screen cuts the status line a column short of its edge.
    start("a", 3, 20);
    // 19 characters are drawn on 20 columns, so the last cell stays empty.
    EXPECT_EQ(draw().text(2), " notes  line 1, col");
}

TEST(EditCore, TheScreenSizeComesFromThePositionReport) {
    // Numbers outside the editor's limits are brought to the nearest limit and the answer is
    // taken. An answer of the wrong form is refused and leaves the size alone.
    struct {
        const char *answer;
        bool taken;
        uint32_t rows, columns;
    } cases[] = {
        {"\x1b[40;132R", true, 40, 132},
        {"\x1b[1;1R", true, EDIT_ROWS_MIN, EDIT_COLUMNS_MIN},
        {"\x1b[999;999R", true, EDIT_ROWS_MAX, EDIT_COLUMNS_MAX},
        {"\x1b[99999999999;5R", false, 7, 70}, // refused before it overflows
        {"\x1b[24R", false, 7, 70},
        {"\x1b[;80R", false, 7, 70},
        {"\x1b[24;R", false, 7, 70},
        {"\x1b[2;4;5R", false, 7, 70},
        {"\x1b[2a;4R", false, 7, 70},
        {"[24;80R", false, 7, 70},
        {"\x1b[24;80", false, 7, 70},
    };
    for (const auto &c : cases) {
        // The trace starts after the first byte, which keeps the ESC out of the test's messages.
        SCOPED_TRACE(c.answer + 1);
        // 7 by 70 is the size that a refused answer must leave in place.
        start("", 7, 70);
        EXPECT_EQ(editor_screen_size(&editor, c.answer, static_cast<uint32_t>(strlen(c.answer))),
                  c.taken);
        EXPECT_EQ(editor.rows, c.rows);
        EXPECT_EQ(editor.columns, c.columns);
    }
}

TEST(EditCore, UnprintableBytesShowAsOneColumnEach) {
    // The "c" is a separate literal because a hex escape takes in each hex digit that follows, and
    // c is one. The tab shows as a blank and the bytes 0x01 and 0xff as '?', one column for each.
    start(std::string("a\tb\x01\xff", 5) + "c");
    EXPECT_EQ(draw().text(0), "a b??c");
}

TEST(EditCore, AFullBufferRefusesMoreAndSays) {
    start("");
    // Filled directly and not by typing, so `modified` is still false and the refused key can be
    // seen not to set it.
    editor.length = EDIT_BUFFER_MAX;
    memset(editor.text, 'x', EDIT_BUFFER_MAX);
    type({'y'});
    EXPECT_EQ(editor.length, EDIT_BUFFER_MAX);
    EXPECT_FALSE(editor.modified);
    EXPECT_NE(std::string(editor.message).find("full"), std::string::npos);
    type({KEY_RUBOUT}); // at the start: nothing to remove
    // Delete frees one byte and the y takes it, so the buffer is exactly full again with the y in
    // front.
    type({KEY_DELETE, 'y'});
    EXPECT_EQ(editor.length, EDIT_BUFFER_MAX);
    EXPECT_EQ(editor.text[0], 'y');
}

TEST(EditCore, SavesAndLoadsTheBytes) {
    // Paths of this system start at the host's working directory on sim.
    char host[] = "edit-core-XXXXXX";
    ASSERT_NE(mkdtemp(host), nullptr);
    // The same directory has two names from here on: this one for the editor, and `host` without
    // the slash for the calls made on the host.
    std::string directory = std::string("/") + host;
    std::string path = directory + "/file";
    editor_init(&editor, path.c_str());
    ASSERT_EQ(editor_load(&editor), 0) << "a missing file is a new one";
    EXPECT_STREQ(editor.message, "new file");
    // 0x7e is the character '~', an ordinary byte of the text and not a rubout key.
    type({'h', 'i', KEY_ENTER, 0x7e, KEY_SAVE});
    EXPECT_STREQ(editor.message, "saved");
    EXPECT_FALSE(editor.modified);
    editor_init(&editor, path.c_str());
    ASSERT_EQ(editor_load(&editor), 0);
    EXPECT_EQ(contents(), "hi\n~");

    // Past the buffer: refused, and the text stays empty.
    std::string big = directory + "/big";
    std::string host_big = std::string(host) + "/big";
    FILE *f = fopen(host_big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // One byte over the limit. The file is cut to exactly EDIT_BUFFER_MAX further down to test the
    // other side of the same limit.
    std::string bytes(EDIT_BUFFER_MAX + 1, 'z');
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    editor_init(&editor, big.c_str());
    EXPECT_EQ(editor_load(&editor), ERR_FILE_TOO_BIG);
    EXPECT_EQ(editor.length, 0u);
    // Exactly the buffer fits.
    ASSERT_EQ(truncate(host_big.c_str(), EDIT_BUFFER_MAX), 0);
    editor_init(&editor, big.c_str());
    EXPECT_EQ(editor_load(&editor), 0);
    EXPECT_EQ(editor.length, EDIT_BUFFER_MAX);

    editor_init(&editor, directory.c_str());
    EXPECT_EQ(editor_load(&editor), ERR_IS_DIR);
    // A save that fails says why and keeps the changes marked.
    std::string nowhere = directory + "/no/such";
    // Nothing is loaded here. The directory "no" does not exist, so the save has nowhere to create
    // its file.
    editor_init(&editor, nowhere.c_str());
    type({'a', KEY_SAVE});
    EXPECT_TRUE(editor.modified);
    EXPECT_EQ(std::string(editor.message).rfind("not saved: ", 0), 0u) << editor.message;
    // rmdir removes only an empty directory, so both files go first.
    unlink((std::string(host) + "/file").c_str());
    unlink(host_big.c_str());
    rmdir(host);
}

// Reads the file from the host's side, without the editor. A file that cannot be opened gives an
// empty string.
std::string host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(EditCore, ASaveThatFailsHalfWayLeavesTheOldFile) {
    char host[] = "edit-save-XXXXXX";
    ASSERT_NE(mkdtemp(host), nullptr);
    std::string host_path = std::string(host) + "/notes";
    { std::ofstream(host_path, std::ios::binary) << "old line\n"; }
    std::string path = std::string("/") + host_path;
    editor_init(&editor, path.c_str());
    ASSERT_EQ(editor_load(&editor), 0);
    // The ten characters go in before the old text, so the two versions differ from the first byte
    // on.
    type({'n', 'e', 'w', ' ', 'w', 'o', 'r', 'd', 's', ' '});

    // Files may grow to 4 bytes: the new text's write stops part way.
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Lowers the soft limit and keeps the hard one, so the old value can be set again afterwards.
    struct rlimit small = before;
    small.rlim_cur = 4;
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write fail with an error that the editor can report.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    type({KEY_SAVE});
    // The limit holds for the whole process, so it is lifted before the checks below, whose
    // messages may go to a file too.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_TRUE(editor.modified);
    EXPECT_EQ(std::string(editor.message).rfind("not saved: ", 0), 0u) << editor.message;
    EXPECT_EQ(host_file(host_path), "old line\n");
    // The new text is written under this name beside the file. It must be gone after a failed
    // save, while the old file still has its full contents.
    EXPECT_NE(access((host_path + ".edit~").c_str(), F_OK), 0) << "the half-written copy stays";

    // With room, the save replaces the file and leaves nothing beside it.
    type({KEY_SAVE});
    EXPECT_STREQ(editor.message, "saved");
    EXPECT_EQ(host_file(host_path), "new words old line\n");
    EXPECT_NE(access((host_path + ".edit~").c_str(), F_OK), 0);
    unlink(host_path.c_str());
    rmdir(host);
}

} // namespace
