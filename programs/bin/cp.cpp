// cp FROM TO: copies a file; TO may be a directory to copy into.
#include "programs/bin/tool.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        rt::errorf("usage: cp FROM TO\n");
        return EXIT_USAGE;
    }
    char target[rt::PATH_SIZE];
    const char *failed = argv[2];
    int32_t r = copy_target(argv[1], argv[2], target);
    if (r >= 0) r = copy_file(argv[1], target, &failed);
    if (r < 0) {
        report("cp", failed, r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
