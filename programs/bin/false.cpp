// false: ends with 1 (the shell has it built in; this one is for what names
// /bin/false).
#include "programs/bin/tool.h"

int main() {
    return EXIT_FAILED;
}
