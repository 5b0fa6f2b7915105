// mv FROM TO: moves a file; TO may be a directory to move into. The file
// system has no rename, so the file is copied and then removed; a directory
// is refused.
#include <cstring>

#include "programs/bin/tool.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        rt::errorf("usage: mv FROM TO\n");
        return EXIT_USAGE;
    }
    char target[rt::PATH_SIZE];
    const char *failed = argv[2];
    int32_t r = copy_target(argv[1], argv[2], target);
    if (r >= 0 && strcmp(argv[1], target) == 0) return EXIT_OK; // onto itself
    if (r >= 0) r = copy_file(argv[1], target, &failed);
    if (r >= 0 && (r = rt::remove(argv[1])) < 0) failed = argv[1];
    if (r < 0) {
        report("mv", failed, r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
