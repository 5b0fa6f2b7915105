// The shell's terminal on the board: typed bytes go through the console's
// input side (lib/runtime/console_input.h) in place of the runtime's plain
// console_take, which a program may replace.
//
// console_take is called once per typed byte and echoes what it delivers at
// once. That is exact for every key that delivers one key (all of them but
// Delete and the Ctrl-C that cancels a line, which deliver several keys whose
// echoes must come one by one as the editor reads them); those two need the
// runtime's read path to hand bytes over through console_input_take.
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
    while (count < CONSOLE_TAKE_MAX && console_input_pending(input)) {
        int32_t length = console_input_take(input, &delivered[count++], echo);
        if (length > 0) syscall_print_cons(reinterpret_cast<uint32_t>(echo), length);
    }
    return count;
}

void rt::console_editing(bool editing) {
    console_input_set_editing(state(), editing);
}
