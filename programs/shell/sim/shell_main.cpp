// The shell on a Linux terminal. Usage: shell [ROOT [FILE [ARGS]]]: ROOT is
// the root directory of its files; with FILE it runs that script and ends
// with its status.
#include "programs/shell/script.h"
#include "programs/shell/shell_loop.h"

#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"

int main(int argc, char **argv) {
    if (argc > 1) rt::sim::set_root(argv[1]);
    if (argc > 2) rt::exit(run_script(argc - 2, argv + 2));
    rt::sim::console_echo_mode();
    shell_loop();
}
