// sync: everything written so far reaches the disk.
#include "programs/bin/tool.h"

int main() {
    if (int32_t r = rt::sync(); r < 0) {
        report("sync", "/", r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
