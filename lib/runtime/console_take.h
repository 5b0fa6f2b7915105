// Descriptor 0's console on the board: one ConsoleInput per program, which the
// console descriptor's reads feed with typed bytes and take delivered bytes
// from, and which rt::console_editing switches.
#pragma once

#include "lib/runtime/console_input.h"

ConsoleInput *console_take_state();
