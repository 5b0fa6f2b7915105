// true: ends with 0 (the shell has it built in; this one is for what names
// /bin/true, as a script's #! line or a program may).
#include "programs/bin/tool.h"

int main() {
    return EXIT_OK;
}
