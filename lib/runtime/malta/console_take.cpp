// The program's console input state, made ready on first use: every program
// keeps its own, since the console is read by one program at a time (the
// foreground one), and what one program has taken but not read ends with it.
#include "lib/runtime/console_take.h"

namespace {

ConsoleInput console;
bool console_ready = false;

} // namespace

ConsoleInput *console_take_state() {
    if (!console_ready) {
        console_input_init(&console);
        console_ready = true;
    }
    return &console;
}

void rt::console_editing(bool editing) {
    console_input_set_editing(console_take_state(), editing);
}
