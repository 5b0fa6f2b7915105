// The shell on a Linux terminal. Usage: shell [root directory of its files]
#include "shell/shell_loop.h"

#include "lib/runtime/sim/sim_io.h"

int main(int argc, char **argv) {
    if (argc > 1) rt::sim::set_root(argv[1]);
    rt::sim::console_echo_mode();
    shell_loop();
}
