// Started by rttest_files through spawn: prints its arguments on descriptor 1
// and ends with argc + 4 as its exit code, so the spawner sees both arrived.
#include <cstdint>

#include "lib/runtime/io.h"

int main(int argc, char **argv) {
    rt::printf("argc=%d", argc);
    for (int i = 0; i < argc; i++) rt::printf(" [%s]", argv[i]);
    return argc + 4;
}
