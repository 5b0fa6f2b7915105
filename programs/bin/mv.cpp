// mv FROM TO: moves a file or a directory; TO may be a directory to move
// into. The file server renames in one step: nothing is copied, and a power
// cut leaves it under one of the two names.
#include <cstring>

#include "programs/bin/tool.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        rt::errorf("usage: mv FROM TO\n");
        return EXIT_USAGE;
    }
    // "mv d/ e" names d inside e as "mv d e" does: the trailing slashes go.
    char from[rt::PATH_SIZE];
    uint32_t length = strlen(argv[1]);
    if (length >= sizeof from) length = sizeof from - 1; // rename refuses it as too long
    memcpy(from, argv[1], length);
    while (length > 1 && from[length - 1] == '/') length--;
    from[length] = '\0';
    char target[rt::PATH_SIZE];
    const char *failed = argv[2];
    int32_t r = copy_target(from, argv[2], target);
    if (r >= 0) r = rt::rename(argv[1], target);
    if (r < 0) {
        // One error for two paths: it is about FROM when FROM cannot be
        // opened, else about where it was to go.
        if (int32_t fd = rt::open(argv[1], rt::OPEN_READ); fd < 0) {
            failed = argv[1];
            r = fd;
        } else {
            rt::close(fd);
        }
        report("mv", failed, r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
