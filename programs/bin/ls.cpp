// ls [-l] [PATH...]: the names in each directory (the working directory when
// none is named), or the path itself for a file. -l puts the kind ("d" a
// directory, "-" a file) and the size in bytes before each name.
#include <cstring>

#include "programs/bin/tool.h"

namespace {

bool long_form = false;

void show(const char *name, uint32_t kind, uint32_t size) {
    if (long_form)
        rt::printf("%s %8u %s\n", kind == rt::FILE_KIND_DIR ? "d" : "-", size, name);
    else
        rt::printf("%s\n", name);
}

int32_t list(const char *path) {
    int32_t fd = rt::open(path, rt::OPEN_READ);
    rt::FileStat stat{};
    int32_t r = fd < 0 ? fd : rt::fstat(fd, &stat);
    if (r >= 0 && stat.kind != rt::FILE_KIND_DIR) {
        show(path, stat.kind, stat.size);
    } else if (r >= 0) {
        DirEntry entry;
        while ((r = rt::readn(fd, &entry, sizeof entry)) == sizeof entry) {
            entry.name[sizeof entry.name - 1] = '\0';
            show(entry.name, entry.kind, entry.size);
        }
    }
    if (fd >= 0) rt::close(fd);
    if (r < 0) {
        report("ls", path, r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-l") == 0) {
        long_form = true;
        first = 2;
    }
    if (first == argc) return list(".");
    int32_t status = EXIT_OK;
    for (int i = first; i < argc; ++i) {
        if (argc - first > 1) rt::printf("%s:\n", argv[i]);
        if (list(argv[i]) != EXIT_OK) status = EXIT_FAILED;
    }
    return status;
}
