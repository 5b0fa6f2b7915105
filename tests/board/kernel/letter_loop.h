// The loop the letter programs share: the letter and a space stored straight
// into the console's data register, forever, with nothing in between.
#pragma once

#include <cstdint>

#include "abi/devices.h"

// Each assignment is one volatile byte store (sb): the compiler may neither
// merge, reorder nor drop them, and nothing polls the device between them.
template <uint8_t LETTER> [[noreturn]] inline void store_letter_and_space_forever() {
    auto *const console = reinterpret_cast<volatile uint8_t *>(CONSOLE_DATA_REG);
    for (;;) {
        *console = LETTER;
        *console = ' ';
    }
}
