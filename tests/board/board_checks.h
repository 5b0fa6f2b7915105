// The checks of the board's test programs: one line per check, "ok - what" or
// "FAIL - what: got G expected E", and a verdict line the machine tests look
// for ("NAME: all N checks passed").
#pragma once

#include <cstdint>

#include "lib/runtime/io.h"

namespace board_checks {
inline uint32_t passed = 0;
inline uint32_t failed = 0;
} // namespace board_checks

inline void check(const char *what, int32_t got, int32_t expected) {
    if (got == expected) {
        board_checks::passed++;
        rt::printf("ok - %s\n", what);
    } else {
        board_checks::failed++;
        rt::printf("FAIL - %s: got %d expected %d\n", what, got, expected);
    }
}

// Prints the verdict; the program's exit code: 0 when every check passed.
inline int32_t checks_verdict(const char *program) {
    using board_checks::failed, board_checks::passed;
    if (failed == 0)
        rt::printf("%s: all %u checks passed\n", program, passed);
    else
        rt::printf("%s: %u of %u checks failed\n", program, failed, passed + failed);
    return failed == 0 ? 0 : 1;
}
