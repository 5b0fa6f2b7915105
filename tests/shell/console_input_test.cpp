// The console's input side: typed bytes to delivered keys and their echo, on
// its own and in front of the real line editor on a screen with margins.
#include "lib/runtime/console_input.h"
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/history.h"
#include "programs/shell/promptline.h"
#include "tests/shell/screen_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The first tests feed typed bytes into a ConsoleInput and take them out again as keys, each with
// the bytes to echo for it. The later ones place the same console in front of read_command: a read
// hook feeds typed bytes until a key is ready, draws its echo on a ScreenModel and hands it to the
// editor, whose output reaches the same screen through a write hook. What is compared is the line
// read and the rows shown, since echo and editor both move one cursor.
struct Delivered {
    std::string keys;
    std::string echo;
};

// Feeds every typed byte, then takes everything queued.
Delivered deliver(ConsoleInput *console, const std::string &typed) {
    for (char c : typed) console_input_feed(console, c);
    Delivered out;
    char byte = 0;
    char echo[CONSOLE_ECHO_MAX];
    // The result is the length of the echo. Zero is a normal answer for a key that shows nothing,
    // so only a negative one, for an empty queue, ends the loop.
    for (int32_t n; (n = console_input_take(console, &byte, echo)) >= 0;) {
        out.keys += byte;
        // The echo is taken by its length, as it may hold any bytes and ends without a terminator.
        out.echo.append(echo, static_cast<size_t>(n));
    }
    return out;
}

struct TranslationCase {
    const char *what;
    std::string typed;
    std::string keys;
    std::string echo;
};

// Keys and echo differ on purpose: Up is delivered as ESC [ A but echoed as ESC M, which scrolls
// when the cursor is on the top row. A line feed right after a carriage return adds nothing, so CR
// LF is one Enter while LF LF is two. A sequence that is not known disappears whole; one broken
// off by a control byte is forgotten, and the control still acts. ESC and D are written as two
// strings because D is a hex digit and would be taken into the \x escape.
const TranslationCase TRANSLATIONS[] = {
    {"printable", "ls -l", "ls -l", "ls -l"},
    {"carriage return", "a\r", "a\n", "a\r\n"},
    {"line feed", "a\n", "a\n", "a\r\n"},
    {"CR LF is one Enter", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
    {"two CRs are two Enters", "\r\r", "\n\n", "\r\n\r\n"},
    {"LF LF are two Enters", "\n\n", "\n\n", "\r\n\r\n"},
    {"Up scrolls at the top (RI)", "\x1b[A", "\x1b[A", "\x1bM"},
    {"Down scrolls at the bottom (IND)", "\x1b[B", "\x1b[B",
     "\x1b"
     "D"},
    {"Right", "\x1b[C", "\x1b[C", "\x1b[C"},
    {"Left", "\x1b[D", "\x1b[D", "\x1b[D"},
    {"arrows in application mode", "\x1bOA\x1bOD", "\x1b[A\x1b[D", "\x1bM\x1b[D"},
    {"Ctrl-K moves down like IND", "\x0b", "\x0b",
     "\x1b"
     "D"},
    {"Home, every form", "\x1b[H\x1bOH\x1b[1~\x1b[7~", "\x01\x01\x01\x01", ""},
    {"End, every form", "\x1b[F\x1bOF\x1b[4~\x1b[8~", "\x05\x05\x05\x05", ""},
    {"Delete", "\x1b[3~", DELETE_KEYS, " xy\x1b[C"},
    {"editing controls, not echoed", "\x01\x05\x7f\x08\x15\x17", "\x01\x05\x7f\x08\x15\x17", ""},
    {"Tab and other ignored bytes, not echoed", "\t\x07\x80", "\t\x07\x80", ""},
    {"Insert, Page Up, F1, F5 are dropped", "\x1b[2~\x1b[5~\x1bOP\x1b[15~", "", ""},
    {"a modified arrow is dropped", "\x1b[1;5A", "", ""},
    {"a number too large to be a key is dropped", "\x1b[99999999~", "", ""},
    {"a lone ESC before a key is dropped", "\x1bx", "x", "x"},
    {"ESC ESC starts over", "\x1b\x1b[A", "\x1b[A", "\x1bM"},
    {"a control cuts a sequence short", "\x1b[\r", "\n", "\r\n"},
};

TEST(ConsoleInput, TranslatesTypedBytesToKeysAndEcho) {
    for (const TranslationCase &c : TRANSLATIONS) {
        // A new console for each case, since it remembers an unfinished sequence or a carriage
        // return that was just typed.
        ConsoleInput console;
        console_input_init(&console);
        Delivered out = deliver(&console, c.typed);
        EXPECT_EQ(out.keys, c.keys) << c.what;
        EXPECT_EQ(out.echo, c.echo) << c.what;
    }
}

// Typed ahead, "ab" Ctrl-D "c" reads as ab, the end, then c: the end keeps
// its place among the keys and shows nothing.
TEST(ConsoleInput, CtrlDIsTheEndOfInputInItsPlace) {
    ConsoleInput console;
    console_input_init(&console);
    for (char c : std::string("ab")) console_input_feed(&console, c);
    // The event is reported as soon as the byte is typed, although a and b are still waiting in
    // the queue before it.
    EXPECT_EQ(console_input_feed(&console, 0x04), ConsoleEvent::END_OF_INPUT);
    console_input_feed(&console, 'c');
    char byte = 0;
    char echo[CONSOLE_ECHO_MAX];
    std::string keys;
    // Has to be asked before each take, because taking the end gives 0 just like a key without
    // echo.
    while (!console_input_end_next(&console)) {
        // Also ends the loop if the end never shows up and the queue runs empty.
        ASSERT_GE(console_input_take(&console, &byte, echo), 0);
        keys += byte;
    }
    EXPECT_EQ(keys, "ab");
    EXPECT_EQ(console_input_take(&console, &byte, echo), 0);
    // Taking the end removes it, and reading can go on with what was typed after it.
    EXPECT_FALSE(console_input_end_next(&console));
    Delivered rest = deliver(&console, "");
    EXPECT_EQ(rest.keys, "c");
    EXPECT_EQ(rest.echo, "c");
}

TEST(ConsoleInput, CtrlCOutsideTheEditorInterruptsAndDropsTypeAhead) {
    ConsoleInput console;
    console_input_init(&console);
    deliver(&console, "");
    for (char c : std::string("abc")) console_input_feed(&console, c);
    EXPECT_EQ(console_input_feed(&console, 0x03), ConsoleEvent::INTERRUPT);
    // Without the editing flag the queued keys are thrown away and nothing is put in their place.
    EXPECT_FALSE(console_input_pending(&console));
    EXPECT_EQ(deliver(&console, "d").keys, "d");
}

TEST(ConsoleInput, CtrlCInTheEditorQueuesTheKeysThatCancelTheLine) {
    ConsoleInput console;
    console_input_init(&console);
    // This flag alone decides what Ctrl-C means: keys for the editor in place of an interrupt.
    console_input_set_editing(&console, true);
    EXPECT_EQ(console_input_feed(&console, 0x03), ConsoleEvent::LINE_CANCELLED);
    std::string expected;
    // Enough Downs to come from the oldest history entry to the fresh line, and only then the End
    // key's byte and Ctrl-U to clear it. Clearing first would empty the recalled entry instead.
    for (int i = 0; i < CONSOLE_HISTORY_DEPTH; ++i) expected += "\x1b[B";
    expected += "\x05\x15";
    EXPECT_EQ(deliver(&console, "").keys, expected);
}

TEST(ConsoleInput, AFullQueueDropsWholeKeysOnly) {
    ConsoleInput console;
    console_input_init(&console);
    // Runs CONSOLE_PENDING_MAX - 2 times, leaving exactly two places.
    for (uint32_t i = 0; i + 2 < CONSOLE_PENDING_MAX; ++i)
        ASSERT_EQ(console_input_feed(&console, 'a'), ConsoleEvent::NONE);
    // Two places left: Up (three bytes) does not fit, a letter does.
    for (char c : std::string("\x1b[")) console_input_feed(&console, c);
    // The first two bytes of the sequence queue nothing; only the last one completes the key, and
    // that is when it is found not to fit.
    EXPECT_EQ(console_input_feed(&console, 'A'), ConsoleEvent::DROPPED);
    EXPECT_EQ(console_input_feed(&console, 'b'), ConsoleEvent::NONE);
    EXPECT_EQ(console.count, CONSOLE_PENDING_MAX - 1);
    Delivered out = deliver(&console, "");
    // No part of Up was queued. A stray ESC or [ here would reach the editor as something the user
    // never typed.
    EXPECT_EQ(out.keys, std::string(CONSOLE_PENDING_MAX - 2, 'a') + "b");
}

TEST(ConsoleInput, APositionReportAskedForIsTakenAndTheKeysAroundItStay) {
    ConsoleInput console;
    console_input_init(&console);
    console_input_ask_position(&console);
    Delivered out = deliver(&console, "ab\x1b[24;132Rc");
    EXPECT_EQ(console_input_position_column(&console), 132);
    EXPECT_EQ(out.keys, "abc");
    EXPECT_EQ(out.echo, "abc");
    // Once answered, the same bytes are a key the editor has no use for again.
    out = deliver(&console, "\x1b[1;80Rd");
    EXPECT_EQ(console_input_position_column(&console), 132);
    EXPECT_EQ(out.keys, "d");
}

TEST(ConsoleInput, OnlyAReportOfRowAndColumnIsAnAnswer) {
    struct Case {
        const char *what;
        std::string typed;
        uint16_t column;
    };
    const Case cases[] = {
        {"not asked for", "\x1b[3;40R", 0},      {"one parameter", "\x1b[40R", 0},
        {"three parameters", "\x1b[1;2;3R", 0},  {"column 0", "\x1b[5;0R", 0},
        {"another final byte", "\x1b[5;40H", 0}, {"a huge column", "\x1b[5;123456R", 9999},
        {"a huge row", "\x1b[123456;40R", 40},
    };
    for (const Case &c : cases) {
        ConsoleInput console;
        console_input_init(&console);
        if (c.what != std::string("not asked for")) console_input_ask_position(&console);
        Delivered out = deliver(&console, c.typed + "z");
        EXPECT_EQ(console_input_position_column(&console), c.column) << c.what;
        EXPECT_EQ(out.keys, "z") << c.what;
    }
}

// The console in front of read_command, as on a terminal of 6 rows: keys are
// typed, each delivered byte is echoed onto the screen as the editor reads it,
// and the editor's output goes to the same screen.
class ConsoleAndEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/console_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
        console_input_init(&console);
        current = this;
        rt::sim::set_input_hook(read_hook);
        rt::sim::set_output_hook(write_hook);
        line_editor_set_screen(0, 0);
        history_init();
    }
    void TearDown() override {
        line_editor_set_screen(0, 0);
        rt::sim::clear_hooks();
        current = nullptr;
        std::filesystem::remove_all(root);
    }

    // Puts the prompt on the screen and reads one line typed as `keys`.
    std::string line(const std::string &keys) {
        // Appended to what is still unread, so a test can put typed-ahead bytes in front of this
        // line.
        typed += keys;
        screen.feed("$ ");
        // On only while the editor reads, as around a real prompt, so that Ctrl-C cancels the
        // line.
        console_input_set_editing(&console, true);
        char buffer[HISTORY_SLOT_SIZE];
        read_command(buffer, HISTORY_SLOT_SIZE);
        console_input_set_editing(&console, false);
        return buffer;
    }
    // Fills the screen so that the next prompt is on its bottom row.
    void fill_screen() {
        // One line feed for each row brings the cursor to the bottom row wherever it was, with
        // "output" in the rows above it.
        for (int i = 0; i < ROWS; ++i) screen.feed("output\n");
    }

    static constexpr int ROWS = 6;
    std::string root;
    ConsoleInput console;
    std::string typed;
    size_t next_typed = 0;
    ScreenModel screen{ROWS, 40};

  private:
    static int32_t read_hook(void *buffer, uint32_t) {
        ConsoleAndEditor &t = *current;
        // One typed byte may queue nothing, such as the ESC that starts an arrow, so bytes are fed
        // until a key is ready. Feeding stops there, and later bytes stay in typed without being
        // echoed early.
        while (!console_input_pending(&t.console)) {
            // Nothing typed is left; 0 tells the editor that the input has ended.
            if (t.next_typed == t.typed.size()) return 0;
            console_input_feed(&t.console, t.typed[t.next_typed++]);
        }
        char echo[CONSOLE_ECHO_MAX];
        int32_t n = console_input_take(&t.console, static_cast<char *>(buffer), echo);
        // The echo is drawn before the byte is returned, so the editor's own output for that key
        // comes after it.
        t.screen.feed(std::string_view(echo, static_cast<size_t>(n)));
        return 1;
    }
    static void write_hook(const char *bytes, uint32_t n) { current->screen.feed({bytes, n}); }
    static ConsoleAndEditor *current;
};

ConsoleAndEditor *ConsoleAndEditor::current = nullptr;

TEST_F(ConsoleAndEditor, UpAndDownOnTheBottomRowRedrawOnThePromptRow) {
    line("echo one\r");
    fill_screen();
    ASSERT_EQ(screen.row, ROWS - 1);
    // Down on the fresh line, Up to the entry, Down back: every redraw on the prompt row.
    EXPECT_EQ(line("ab\x1b[B\x1b[A\x1b[B\x1b[A\r"), "echo one");
    // Enter on the bottom row scrolls everything up by one, so the prompt row, which was the last,
    // is now the last but one.
    EXPECT_EQ(screen.text(ROWS - 2), "$ echo one");
    EXPECT_EQ(screen.text(ROWS - 1), "");
    // The row above the prompt is untouched: no redraw landed one row too high.
    EXPECT_EQ(screen.text(ROWS - 3), "output");
}

TEST_F(ConsoleAndEditor, UpOnTheTopRowRedrawsOnThePromptRow) {
    line("echo one\r");
    // An empty screen puts the next prompt on the top row; the history entry made above stays.
    screen = ScreenModel(ROWS, 40);
    ASSERT_EQ(screen.row, 0);
    EXPECT_EQ(line("x\x1b[A\r"), "echo one");
    // Row 1 and not 0, because the echo of Up on the top row scrolled the screen down by one
    // before the editor redrew.
    EXPECT_EQ(screen.text(1), "$ echo one");
    EXPECT_EQ(screen.text(2), "");
}

TEST_F(ConsoleAndEditor, CtrlKOnTheBottomRowStaysOnThePromptRow) {
    fill_screen();
    // Two Lefts put the cursor on c, and Ctrl-K removes from there to the end. Its echo moves the
    // cursor down, which on the bottom row scrolls the screen.
    EXPECT_EQ(line("abcd\x1b[D\x1b[D\x0b\r"), "ab");
    EXPECT_EQ(screen.text(ROWS - 2), "$ ab");
}

struct EditCase {
    const char *what;
    std::string keys;
    std::string line;
};

TEST_F(ConsoleAndEditor, EditingKeysGiveTheLineShown) {
    // In the Ctrl-W case, Left puts the cursor on the last o of "one two", Ctrl-W removes the part
    // of the word before it, tw, and after Ctrl-A the X goes to the front: "Xone o". In "ls  -l"
    // three Lefts reach the second blank, which Delete removes.
    const EditCase cases[] = {
        {"Delete in the middle", "abcd\x1b[D\x1b[D\x1b[3~\r", "abd"},
        {"Delete at the end does nothing", "abcd\x1b[3~\r", "abcd"},
        {"Delete at the start", "abcd\x1b[H\x1b[3~\r", "bcd"},
        {"Delete on a blank", "ls  -l\x1b[D\x1b[D\x1b[D\x1b[3~\r", "ls -l"},
        {"Delete on an empty line", "\x1b[3~\r", ""},
        {"Home then typing", "cat f\x1b[Hx\r", "xcat f"},
        {"End after Home", "cat f\x1b[1~\x1b[4~x\r", "cat fx"},
        {"Tab is ignored", "e\tcho\r", "echo"},
        {"Left, Ctrl-A, Ctrl-W", "one two\x1b[D\x17\x01X\r", "Xone o"},
        {"a lone ESC is no fatal key", "a\x1bxb\r", "axb"},
    };
    for (const EditCase &c : cases) {
        screen = ScreenModel(ROWS, 40);
        EXPECT_EQ(line(c.keys), c.line) << c.what;
        std::string shown = "$ " + c.line;
        // Rows are compared without trailing blanks, so the empty line is expected as $ alone.
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(screen.text(0), shown) << c.what;
        // One row down from the prompt: Enter moved the cursor once and nothing scrolled or
        // wrapped.
        EXPECT_EQ(screen.row, 1) << c.what;
    }
}

TEST_F(ConsoleAndEditor, CtrlCCancelsTheLineAndKeepsTheRecalledEntry) {
    line("echo one\r");
    screen = ScreenModel(ROWS, 40);
    // Half a line, then Up recalls the entry and edits it, Ctrl-C cancels.
    typed += "ab\x1b[A!\x03";
    // One read_command call goes through everything: ab, the recalled and edited entry, the keys
    // that Ctrl-C turns into, and then ls.
    EXPECT_EQ(line("ls\r"), "ls");
    // Up on the top row scrolled the screen down by one.
    EXPECT_EQ(screen.text(0), "");
    EXPECT_EQ(screen.text(1), "$ ls");
    // The cancelled ab left no entry of its own.
    EXPECT_EQ(history_count(), 2);
    EXPECT_STREQ(history_slot(0), "echo one!"); // the edit stays, as for any recalled entry
    EXPECT_STREQ(history_slot(1), "ls");
}

TEST_F(ConsoleAndEditor, PastedLinesShowOneAtATimeAfterTheOutputBeforeThem) {
    // Ten rows, so that three prompts and three outputs fit without scrolling and keep their row
    // numbers.
    screen = ScreenModel(10, 40);
    typed = "echo a\r\necho b\r\necho c\r\n";
    for (const char *expected : {"echo a", "echo b", "echo c"}) {
        // Adds no keys and reads one line of the paste. Reading stops at the carriage return; the
        // line feed behind it is met by the next call, which drops it instead of returning an
        // empty line.
        EXPECT_EQ(line(""), expected);
        screen.feed(std::string("out ") + expected + "\n");
    }
    EXPECT_EQ(screen.text(0), "$ echo a");
    EXPECT_EQ(screen.text(1), "out echo a");
    EXPECT_EQ(screen.text(2), "$ echo b");
    EXPECT_EQ(screen.text(3), "out echo b");
    EXPECT_EQ(screen.text(4), "$ echo c");
    EXPECT_EQ(screen.text(5), "out echo c");
}

// A line of three rows typed on the bottom row of a 40-column screen that
// wraps as terminals do: every redraw scrolls only as the line grows, and the
// line shows once, with its edits, above the rows below it.
TEST_F(ConsoleAndEditor, ALineAcrossRowsOnTheBottomRowShowsOnce) {
    screen = ScreenModel(ROWS, 40, true);
    line_editor_set_screen(40, 2);
    const std::string long_entry = std::string(50, 'e');
    line(long_entry + "\r");
    fill_screen();
    const std::string text = "echo w00 w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15";
    std::string keys = text;
    for (int i = 0; i < 34; ++i) keys += "\x1b[D"; // to index 34, near the edge (38)
    keys += "XYZ";                                 // across the edge
    keys += "\x1b[C\x1b[3~";                       // Delete on the second row
    keys += "\x1b[A\x1b[B";                        // a long entry and back
    keys += "\r";
    std::string want = text.substr(0, 34) + "XYZ" + text.substr(34, 1) + text.substr(36);
    EXPECT_EQ(line(keys), want);
    std::string shown = "$ " + want;
    EXPECT_EQ(screen.text(ROWS - 3), shown.substr(0, 40)); // its last column filled
    EXPECT_EQ(screen.text(ROWS - 2), shown.substr(40));
    EXPECT_EQ(screen.text(ROWS - 1), "");
    EXPECT_EQ(screen.text(ROWS - 4), "output");
    EXPECT_EQ(screen.row, ROWS - 1);
    EXPECT_EQ(screen.column, 0);
}

} // namespace
