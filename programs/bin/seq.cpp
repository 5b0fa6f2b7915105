// seq [FIRST [STEP]] LAST: the numbers from FIRST (1) to LAST, STEP (1) apart,
// one a line; none when LAST is out of reach in STEP's direction. The numbers
// are 32-bit signed integers; STEP is not 0.
#include "programs/bin/output.h"

int main(int argc, char **argv) {
    int32_t first = 1;
    int32_t step = 1;
    int32_t last = 0;
    bool ok = argc >= 2 && argc <= 4 && parse_int(argv[argc - 1], &last);
    if (ok && argc >= 3) ok = parse_int(argv[1], &first);
    if (ok && argc == 4) ok = parse_int(argv[2], &step) && step != 0;
    if (!ok) {
        rt::errorf("usage: seq [FIRST [STEP]] LAST (integers, STEP not 0)\n");
        return EXIT_USAGE;
    }
    Output out{};
    // In 64 bits, so that a step past either end of the range stops it.
    for (int64_t n = first; step > 0 ? n <= last : n >= last; n += step) {
        if (n < 0) output_char(&out, '-');
        output_number(&out, static_cast<uint32_t>(n < 0 ? -n : n), 10, 1);
        output_char(&out, '\n');
        if (out.failed) break;
    }
    return output_flush(&out) ? EXIT_OK : EXIT_FAILED;
}
