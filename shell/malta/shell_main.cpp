// The shell on the board, /bin/sh on the disk: init starts it on the console.
#include "shell/shell_loop.h"

int main() {
    shell_loop();
}
