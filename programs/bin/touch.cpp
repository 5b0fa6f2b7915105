// touch FILE...: makes each file that is missing, empty; an existing one is
// left as it is (the file system keeps no times).
#include "programs/bin/tool.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: touch FILE...\n");
        return EXIT_USAGE;
    }
    int32_t status = EXIT_OK;
    for (int i = 1; i < argc; ++i) {
        int32_t fd = rt::open(argv[i], rt::OPEN_WRITE | rt::OPEN_CREATE);
        if (fd < 0) {
            report("touch", argv[i], fd);
            status = EXIT_FAILED;
        } else {
            rt::close(fd);
        }
    }
    return status;
}
