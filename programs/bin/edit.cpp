// edit FILE: a full-screen editor on the console (VT100 escapes). The file is
// held whole in a buffer of EDIT_BUFFER_MAX bytes (a larger one is refused); a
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
// the shell's line editor, which trusts the terminal to show what it reads).
#include "lib/runtime/console_take.h"
#include "lib/trapstubs.h"
#include "programs/bin/edit_core.h"

#include <cstring>

namespace {

// How long to wait for the terminal's answer to a position report, in
// rounds of yielding to the others (there is no clock to wait on).
constexpr uint32_t REPORT_ROUNDS = 3000;

Editor editor;
Output out;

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
    bool end = console_input_end_next(input);
    console_input_take(input, &byte, echo);
    if (end) return 0; // Ctrl-D: nothing here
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
        if (got == sizeof answer || (got == 0 && c != '\x1b')) {
            for (uint32_t i = 0; i < got; ++i) console_input_feed(&s->input, answer[i]);
            got = 0;
            console_input_feed(&s->input, static_cast<char>(c));
            continue;
        }
        answer[got++] = static_cast<char>(c);
        if (c != 'R') continue;
        editor_screen_size(&editor, answer, got);
        break;
    }
    console_let_go(s);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        rt::errorf("usage: edit FILE (at most %u bytes)\n", EDIT_BUFFER_MAX);
        return EXIT_USAGE;
    }
    rt::FileStat stat{};
    if (rt::fstat(1, &stat) < 0 || stat.kind != rt::FILE_KIND_CONSOLE || session() == nullptr) {
        rt::errorf("edit: the console is needed on descriptor 1\n");
        return EXIT_USAGE;
    }
    editor_init(&editor, argv[1]);
    int32_t r = editor_load(&editor);
    if (r == ERR_FILE_TOO_BIG) {
        rt::errorf("edit: %s: too large to edit (at most %u bytes)\n", argv[1], EDIT_BUFFER_MAX);
        return EXIT_FAILED;
    }
    if (r < 0) {
        report("edit", argv[1], r);
        return EXIT_FAILED;
    }
    measure_screen();
    while (!editor.done) {
        editor_draw(&editor, &out);
        output_flush(&out);
        editor_key(&editor, read_key());
    }
    // Leaves the screen empty for the shell's prompt.
    write_out("\x1b[2J\x1b[H", 7);
    return editor.interrupted ? EXIT_CODE_INTERRUPTED : EXIT_OK;
}
