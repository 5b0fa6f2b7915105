// The shell with a clock: boot it as kernel:bench_shell beside the file
// server, under -icount shift=0, and type lines at it. After each line it
// prints how many instructions ran from the line's entry (read and saved to
// the history) to the end of its run: for `echo hi` the parse, the spawn of
// /bin/echo, its run and exit, and the shell's wait. Every environment's
// instructions count, the kernel's and the file server's too. Kernel mode
// (only the boot command line grants it) lets it read the CP0 Count register.
#include "lib/runtime/io.h"
#include "programs/shell/promptline.h"
#include "programs/shell/shell_loop.h"
#include "tests/board/bench/instruction_clock.h"

int main() {
    uint32_t rate = calibrate();
    history_init();
    char line[HISTORY_SLOT_SIZE];
    for (;;) {
        prompt_and_read(line);
        uint32_t start = read_count();
        run_line(line);
        uint32_t x10 = per_iteration_x10(read_count() - start, rate, 1);
        rt::printf("bench: shell line: %u.%u instructions\n", x10 / 10, x10 % 10);
    }
}
