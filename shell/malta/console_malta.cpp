// The shell's terminal on the board: typed bytes go through the console's
// input side (lib/runtime/console_input.h) in place of the runtime's plain
// console_take, which a program may replace.
//
// console_take is called once per typed byte, may deliver at most
// CONSOLE_TAKE_MAX bytes, and echoes them at once. That is exact for every
// key that delivers one key. Delete and the Ctrl-C that cancels a line deliver
// several keys whose echoes must come one at a time as the editor reads them;
// for them the runtime's read path must hand bytes over through
// console_input_take. Until it does, Ctrl-C here empties the line where it
// stands (Ctrl-E, Ctrl-U): a recalled history entry is emptied in memory.
#include "lib/runtime/console_input.h"
#include "lib/runtime/console_take.h"

#include "lib/trapstubs.h"

namespace {

ConsoleInput console;
bool console_ready = false;

ConsoleInput *state() {
    if (!console_ready) {
        console_input_init(&console);
        console_ready = true;
    }
    return &console;
}

} // namespace

uint32_t console_take(char typed, char (&delivered)[CONSOLE_TAKE_MAX]) {
    ConsoleInput *input = state();
    ConsoleEvent event = console_input_feed(input, typed);
    if (event == ConsoleEvent::END_OF_INPUT) {
        delivered[0] = typed; // the runtime's reader sees Ctrl-D itself
        return 1;
    }
    uint32_t count = 0;
    char echo[CONSOLE_ECHO_MAX];
    if (event == ConsoleEvent::LINE_CANCELLED) {
        while (console_input_take(input, &delivered[0], echo) >= 0) {
        }
        delivered[0] = 0x05; // Ctrl-E
        delivered[1] = 0x15; // Ctrl-U
        return 2;
    }
    while (count < CONSOLE_TAKE_MAX && console_input_pending(input)) {
        int32_t length = console_input_take(input, &delivered[count++], echo);
        if (length > 0) syscall_print_cons(reinterpret_cast<uint32_t>(echo), length);
    }
    return count;
}

void rt::console_editing(bool editing) {
    console_input_set_editing(state(), editing);
}
