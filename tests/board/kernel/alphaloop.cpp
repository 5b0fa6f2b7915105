// Sends "a a a ..." to the console without end.
#include "tests/board/kernel/letter_loop.h"

// The section puts _start at the first byte of the image (see program.ld).
extern "C" [[noreturn]] [[gnu::section(".text.start")]] void _start() {
    store_letter_and_space_forever<'a'>();
}
