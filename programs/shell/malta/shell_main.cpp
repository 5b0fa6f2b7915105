// The shell on the board, /bin/sh on the disk: init starts it on the console.
// `sh FILE [ARGS]` runs the script FILE instead and ends with its status.
#include "lib/runtime/io.h"
#include "programs/shell/script.h"
#include "programs/shell/shell_loop.h"

int main(int argc, char **argv) {
    if (argc > 1) rt::exit(run_script(argc - 1, argv + 1));
    shell_loop();
}
