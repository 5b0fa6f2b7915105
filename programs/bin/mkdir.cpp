// mkdir DIR...: makes each directory; its parent must exist.
#include "programs/bin/tool.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: mkdir DIR...\n");
        return EXIT_USAGE;
    }
    int32_t status = EXIT_OK;
    for (int i = 1; i < argc; ++i) {
        if (int32_t r = rt::mkdir(argv[i]); r < 0) {
            report("mkdir", argv[i], r);
            status = EXIT_FAILED;
        }
    }
    return status;
}
