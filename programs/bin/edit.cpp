// edit FILE: a full-screen editor on the console (VT100 escapes). The file is
// held whole in a buffer of BUFFER_MAX bytes (a larger one is refused); a
// missing file is made on the first save.
//
//   arrows, Home, End    move          printable keys, Tab   insert
//   Backspace / Delete   remove before / under the cursor   Enter   split the line
//   Ctrl-S  save         Ctrl-Q  quit (twice when there are unsaved changes)
//   Ctrl-F  search forward (wrapping); the text is typed on the status line,
//           Enter searches (an empty one repeats the last search), Ctrl-G cancels
//
// The screen is redrawn whole after each key: text rows, then a status line
// (name, line/column, modified). Lines wider than the screen scroll the view
// sideways (every row together) to keep the cursor in sight. The screen is
// 80x24 unless the terminal answers a cursor position report.
//
// Keys are taken from the console session without its echo (the echo is for
// the line editor, which trusts the terminal to show what it reads).
#include "lib/runtime/console_take.h"
#include "lib/trapstubs.h"
#include "programs/bin/output.h"

#include <cstring>

namespace {

constexpr uint32_t BUFFER_MAX = 256 * 1024;
constexpr uint32_t ROWS_DEFAULT = 24;
constexpr uint32_t COLUMNS_DEFAULT = 80;
constexpr uint32_t ROWS_MIN = 3;
constexpr uint32_t ROWS_MAX = 200;
constexpr uint32_t COLUMNS_MIN = 20;
constexpr uint32_t COLUMNS_MAX = 500;
constexpr uint32_t SEARCH_MAX = 64;
constexpr uint32_t MESSAGE_MAX = 96;
// How long to wait for the terminal's answer to a position report, in
// rounds of yielding to the others (there is no clock to wait on).
constexpr uint32_t REPORT_ROUNDS = 3000;

// Keys beyond the bytes: the console's sequences, made one value each.
constexpr int32_t KEY_UP = 0x100;
constexpr int32_t KEY_DOWN = 0x101;
constexpr int32_t KEY_RIGHT = 0x102;
constexpr int32_t KEY_LEFT = 0x103;
constexpr int32_t KEY_DELETE = 0x104;
constexpr int32_t KEY_INTERRUPTED = 0x105;
constexpr int32_t KEY_HOME = 0x01;
constexpr int32_t KEY_END = 0x05;
constexpr int32_t KEY_FIND = 0x06;
constexpr int32_t KEY_CANCEL = 0x07;
constexpr int32_t KEY_BACKSPACE = 0x08;
constexpr int32_t KEY_TAB = 0x09;
constexpr int32_t KEY_ENTER = 0x0a;
constexpr int32_t KEY_QUIT = 0x11;
constexpr int32_t KEY_SAVE = 0x13;
constexpr int32_t KEY_RUBOUT = 0x7f;

struct Editor {
    const char *path;
    uint32_t length;
    uint32_t cursor; // a byte offset into text, at most length
    uint32_t top;    // the start of the first line shown
    uint32_t left;   // the first column shown
    uint32_t goal;   // the column Up and Down aim for
    uint32_t rows;   // of the screen; the last is the status line
    uint32_t columns;
    bool modified;
    bool quit_asked; // Ctrl-Q was refused once for unsaved changes
    bool done;
    bool interrupted; // by Ctrl-C
    char message[MESSAGE_MAX];
    char search[SEARCH_MAX];
    char text[BUFFER_MAX];
};

Editor editor;
Output out;

void set_message(const char *text) {
    strncpy(editor.message, text, MESSAGE_MAX - 1);
    editor.message[MESSAGE_MAX - 1] = '\0';
}

// --- Keys ---

ConsoleSession *session() {
    return console_session(-1);
}

char peek(const ConsoleInput *input, uint32_t i) {
    return input->pending[(input->head + i) % CONSOLE_PENDING_MAX];
}

// Takes one key from the queue (the session held, something pending). A key
// of several bytes is queued whole, so its rest is pending with its first.
int32_t take_key(ConsoleInput *input) {
    char byte = 0;
    char echo[CONSOLE_ECHO_MAX];
    if (console_input_end_next(input)) {
        console_input_take(input, &byte, echo);
        return 0x04; // Ctrl-D: nothing here
    }
    console_input_take(input, &byte, echo);
    if (byte == '\x1b' && input->count >= 2 && peek(input, 0) == '[') {
        char final = peek(input, 1);
        console_input_take(input, &byte, echo);
        console_input_take(input, &byte, echo);
        switch (final) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        default: return 0;
        }
    }
    // Delete comes as the keys that make it for the line editor.
    uint32_t rest = static_cast<uint32_t>(strlen(DELETE_KEYS)) - 1;
    if (byte == DELETE_KEYS[0] && input->count >= rest) {
        bool same = true;
        for (uint32_t i = 0; i < rest && same; ++i) same = peek(input, i) == DELETE_KEYS[i + 1];
        if (same) {
            for (uint32_t i = 0; i < rest; ++i) console_input_take(input, &byte, echo);
            return KEY_DELETE;
        }
    }
    return static_cast<uint8_t>(byte);
}

// Waits for the next key. Ctrl-C ends the program as it ends any other: the
// shell waiting for it sees it too.
int32_t read_key() {
    ConsoleSession *s = session();
    if (s == nullptr) return KEY_INTERRUPTED;
    for (;;) {
        console_hold(s);
        if (console_input_pending(&s->input)) {
            int32_t key = take_key(&s->input);
            console_let_go(s);
            return key;
        }
        ConsoleEvent event = ConsoleEvent::NONE;
        bool typed = console_take_typed(s, &event);
        console_let_go(s);
        if (event == ConsoleEvent::INTERRUPT) return KEY_INTERRUPTED;
        if (!typed) syscall_yield();
    }
}

// Asks the terminal where the cursor went after a move to the far corner: its
// answer ESC [ rows ; columns R is the screen's size. Other bytes typed
// meanwhile go to the queue as typed; no answer leaves the size as it is.
void measure_screen() {
    ConsoleSession *s = session();
    if (s == nullptr) return;
    console_hold(s);
    constexpr char ASK[] = "\x1b[999;999H\x1b[6n";
    write_out(ASK, sizeof ASK - 1);
    char answer[16];
    uint32_t got = 0;
    for (uint32_t round = 0; round < REPORT_ROUNDS; ++round) {
        int32_t c = syscall_cgetc();
        if (c == 0) {
            syscall_yield();
            continue;
        }
        bool fits = got < sizeof answer && (got > 0 || c == '\x1b');
        if (!fits) {
            for (uint32_t i = 0; i < got; ++i) console_input_feed(&s->input, answer[i]);
            got = 0;
            console_input_feed(&s->input, static_cast<char>(c));
            continue;
        }
        answer[got++] = static_cast<char>(c);
        if (c != 'R') continue;
        uint32_t numbers[2] = {0, 0};
        uint32_t which = 0;
        bool good = got >= 6 && answer[1] == '[';
        for (uint32_t i = 2; good && i + 1 < got; ++i) {
            if (answer[i] == ';' && which == 0) {
                which = 1;
            } else if (answer[i] >= '0' && answer[i] <= '9') {
                numbers[which] = numbers[which] * 10 + static_cast<uint32_t>(answer[i] - '0');
            } else {
                good = false;
            }
        }
        if (good && which == 1) {
            editor.rows = numbers[0] < ROWS_MIN   ? ROWS_MIN
                          : numbers[0] > ROWS_MAX ? ROWS_MAX
                                                  : numbers[0];
            editor.columns = numbers[1] < COLUMNS_MIN   ? COLUMNS_MIN
                             : numbers[1] > COLUMNS_MAX ? COLUMNS_MAX
                                                        : numbers[1];
        }
        break;
    }
    console_let_go(s);
}

// --- The text ---

uint32_t line_start(uint32_t at) {
    while (at > 0 && editor.text[at - 1] != '\n') --at;
    return at;
}

uint32_t line_end(uint32_t at) {
    while (at < editor.length && editor.text[at] != '\n') ++at;
    return at;
}

// The number of line ends in text[from, to).
uint32_t lines_between(uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t i = from; i < to; ++i) n += editor.text[i] == '\n';
    return n;
}

void insert(char c) {
    if (editor.length == BUFFER_MAX) {
        set_message("the buffer is full (262144 bytes)");
        return;
    }
    memmove(editor.text + editor.cursor + 1, editor.text + editor.cursor,
            editor.length - editor.cursor);
    editor.text[editor.cursor++] = c;
    ++editor.length;
    editor.modified = true;
}

// Removes the byte at `at`.
void remove_at(uint32_t at) {
    memmove(editor.text + at, editor.text + at + 1, editor.length - at - 1);
    --editor.length;
    editor.modified = true;
}

void move_vertically(bool up) {
    uint32_t start = line_start(editor.cursor);
    uint32_t target;
    if (up) {
        if (start == 0) return;
        target = line_start(start - 1);
    } else {
        uint32_t end = line_end(editor.cursor);
        if (end == editor.length) return;
        target = end + 1;
    }
    uint32_t width = line_end(target) - target;
    editor.cursor = target + (editor.goal < width ? editor.goal : width);
}

int32_t load() {
    int32_t fd = rt::open(editor.path, rt::OPEN_READ);
    if (fd == ERR_NOT_FOUND) {
        set_message("new file");
        return 0;
    }
    if (fd < 0) return fd;
    rt::FileStat stat{};
    int32_t r = rt::fstat(fd, &stat);
    if (r >= 0 && stat.kind == rt::FILE_KIND_DIR) r = ERR_IS_DIR;
    if (r >= 0 && stat.size > BUFFER_MAX) r = ERR_FILE_TOO_BIG;
    if (r >= 0) r = rt::readn(fd, editor.text, BUFFER_MAX);
    if (r >= 0) editor.length = static_cast<uint32_t>(r);
    char more = 0;
    if (r == static_cast<int32_t>(BUFFER_MAX) && rt::read(fd, &more, 1) > 0) r = ERR_FILE_TOO_BIG;
    rt::close(fd);
    return r < 0 ? r : 0;
}

void save() {
    int32_t fd = rt::open(editor.path, rt::OPEN_REWRITE);
    int32_t r = fd;
    for (uint32_t done = 0; r >= 0 && done < editor.length;) {
        r = rt::write(fd, editor.text + done, editor.length - done);
        if (r == 0) r = ERR_IO;
        if (r > 0) done += static_cast<uint32_t>(r);
    }
    if (fd >= 0) {
        int32_t closed = rt::close(fd);
        if (r >= 0) r = closed;
    }
    if (r < 0) {
        constexpr char NOT_SAVED[] = "not saved: ";
        char text[MESSAGE_MAX];
        strcpy(text, NOT_SAVED);
        strncpy(text + sizeof NOT_SAVED - 1, error_name(r), MESSAGE_MAX - sizeof NOT_SAVED);
        text[MESSAGE_MAX - 1] = '\0';
        set_message(text);
        return;
    }
    editor.modified = false;
    set_message("saved");
}

// Looks for the search text after the cursor, then from the start.
void find_next() {
    uint32_t n = static_cast<uint32_t>(strlen(editor.search));
    if (n == 0 || n > editor.length) {
        set_message("not found");
        return;
    }
    uint32_t last = editor.length - n; // the last place a match can start
    for (uint32_t step = 1; step <= last + 1; ++step) {
        uint32_t at = (editor.cursor + step) % (last + 1);
        if (memcmp(editor.text + at, editor.search, n) == 0) {
            editor.cursor = at;
            editor.goal = at - line_start(at);
            set_message("");
            return;
        }
    }
    set_message("not found");
}

// --- The screen ---

void show_number(uint32_t n) {
    output_number(&out, n, 10, 1);
}

// The status line, in reverse video, a column short of the edge so that the
// terminal never wraps or scrolls. Returns the columns its text takes.
uint32_t draw_status(const char *prompt) {
    Output line{};
    output_text(&line, " ");
    output_text(&line, editor.path);
    if (editor.modified) output_text(&line, " [modified]");
    output_text(&line, "  line ");
    output_number(&line, lines_between(0, editor.cursor) + 1, 10, 1);
    output_text(&line, ", column ");
    output_number(&line, editor.cursor - line_start(editor.cursor) + 1, 10, 1);
    output_text(&line, "  ");
    output_text(&line, prompt != nullptr ? prompt : editor.message);
    if (prompt != nullptr) output_text(&line, editor.search);
    uint32_t width = editor.columns - 1;
    output_text(&out, "\x1b[7m");
    for (uint32_t i = 0; i < width; ++i) output_char(&out, i < line.used ? line.bytes[i] : ' ');
    output_text(&out, "\x1b[0m\x1b[K");
    return line.used < width ? line.used : width;
}

void draw(const char *prompt = nullptr) {
    uint32_t text_rows = editor.rows - 1;
    uint32_t start = line_start(editor.cursor);
    uint32_t column = editor.cursor - start;
    editor.top = line_start(editor.top);
    if (editor.cursor < editor.top) editor.top = start;
    uint32_t below = lines_between(editor.top, start);
    for (; below >= text_rows; --below) editor.top = line_end(editor.top) + 1;
    if (column < editor.left) editor.left = column;
    if (column >= editor.left + editor.columns) editor.left = column - editor.columns + 1;

    output_text(&out, "\x1b[?25l\x1b[H");
    uint32_t at = editor.top;
    bool more = true;
    for (uint32_t row = 0; row < text_rows; ++row) {
        if (more) {
            uint32_t end = line_end(at);
            for (uint32_t i = at + editor.left; i < end && i < at + editor.left + editor.columns;
                 ++i) {
                char c = editor.text[i];
                output_char(&out, c >= ' ' && c <= '~' ? c : c == '\t' ? ' ' : '?');
            }
            more = end < editor.length;
            at = end + 1;
        } else {
            output_char(&out, '~');
        }
        output_text(&out, "\x1b[K\r\n");
    }
    uint32_t status_used = draw_status(prompt);
    // The cursor goes where the next key acts: the text, or the prompt's end.
    output_text(&out, "\x1b[");
    show_number(prompt != nullptr ? editor.rows : below + 1);
    output_char(&out, ';');
    show_number(prompt != nullptr ? status_used + 1 : column - editor.left + 1);
    output_text(&out, "H\x1b[?25h");
    output_flush(&out);
}

// Reads the search text on the status line; false when cancelled.
bool ask_search() {
    char typed[SEARCH_MAX];
    strcpy(typed, editor.search);
    editor.search[0] = '\0';
    for (;;) {
        draw("search: ");
        int32_t key = read_key();
        uint32_t n = static_cast<uint32_t>(strlen(editor.search));
        if (key == KEY_INTERRUPTED) {
            editor.done = editor.interrupted = true;
            return false;
        }
        if (key == KEY_ENTER) {
            if (n == 0) strcpy(editor.search, typed); // again, the last one
            return editor.search[0] != '\0';
        }
        if (key == KEY_CANCEL || key == KEY_FIND) {
            strcpy(editor.search, typed);
            return false;
        }
        if ((key == KEY_RUBOUT || key == KEY_BACKSPACE) && n > 0) editor.search[n - 1] = '\0';
        if (key >= ' ' && key <= '~' && n + 1 < SEARCH_MAX) {
            editor.search[n] = static_cast<char>(key);
            editor.search[n + 1] = '\0';
        }
    }
}

void act(int32_t key) {
    bool was_quit = key == KEY_QUIT;
    set_message("");
    uint32_t start = line_start(editor.cursor);
    switch (key) {
    case KEY_UP:
    case KEY_DOWN: move_vertically(key == KEY_UP); break;
    case KEY_LEFT:
        if (editor.cursor > 0) --editor.cursor;
        break;
    case KEY_RIGHT:
        if (editor.cursor < editor.length) ++editor.cursor;
        break;
    case KEY_HOME: editor.cursor = start; break;
    case KEY_END: editor.cursor = line_end(editor.cursor); break;
    case KEY_RUBOUT:
    case KEY_BACKSPACE:
        if (editor.cursor > 0) remove_at(--editor.cursor);
        break;
    case KEY_DELETE:
        if (editor.cursor < editor.length) remove_at(editor.cursor);
        break;
    case KEY_ENTER:
    case KEY_TAB: insert(static_cast<char>(key)); break;
    case KEY_SAVE: save(); break;
    case KEY_FIND:
        if (ask_search()) find_next();
        break;
    case KEY_QUIT:
        if (editor.modified && !editor.quit_asked) {
            set_message("unsaved changes: Ctrl-Q again quits");
            editor.quit_asked = true;
            return;
        }
        editor.done = true;
        break;
    case KEY_INTERRUPTED: editor.done = editor.interrupted = true; break;
    default:
        if (key >= ' ' && key <= '~') insert(static_cast<char>(key));
        break;
    }
    if (!was_quit) editor.quit_asked = false;
    if (key != KEY_UP && key != KEY_DOWN && key != KEY_FIND)
        editor.goal = editor.cursor - line_start(editor.cursor);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        rt::errorf("usage: edit FILE (at most %u bytes)\n", BUFFER_MAX);
        return EXIT_USAGE;
    }
    rt::FileStat stat{};
    if (rt::fstat(1, &stat) < 0 || stat.kind != rt::FILE_KIND_CONSOLE || session() == nullptr) {
        rt::errorf("edit: the console is needed on descriptors 0 and 1\n");
        return EXIT_USAGE;
    }
    editor.path = argv[1];
    editor.rows = ROWS_DEFAULT;
    editor.columns = COLUMNS_DEFAULT;
    int32_t r = load();
    if (r == ERR_FILE_TOO_BIG) {
        rt::errorf("edit: %s: too large to edit (at most %u bytes)\n", editor.path, BUFFER_MAX);
        return EXIT_FAILED;
    }
    if (r < 0) {
        report("edit", editor.path, r);
        return EXIT_FAILED;
    }
    measure_screen();
    while (!editor.done) {
        draw();
        act(read_key());
    }
    // Leaves the screen empty for the shell's prompt.
    write_out("\x1b[2J\x1b[H", 7);
    return editor.interrupted ? EXIT_CODE_INTERRUPTED : EXIT_OK;
}
