// rm [-r] PATH...: removes each file. A directory needs -r, which removes
// everything in it first.
#include <cstring>

#include "programs/bin/tool.h"

namespace {

// Removes the directory at path and all it holds. Its first entry is taken
// afresh each time, since removing an entry changes what a read would see.
int32_t remove_tree(const char *path) {
    for (;;) {
        int32_t fd = rt::open(path, rt::OPEN_READ);
        if (fd < 0) return fd;
        DirEntry entry;
        int32_t n = rt::readn(fd, &entry, sizeof entry);
        rt::close(fd);
        if (n < 0) return n;
        if (n != sizeof entry) break; // empty
        entry.name[sizeof entry.name - 1] = '\0';
        char inner[rt::PATH_SIZE];
        uint32_t length = strlen(path);
        if (length + 1 + strlen(entry.name) >= sizeof inner) return ERR_BAD_PATH;
        strcpy(inner, path);
        strcpy(inner + length, "/");
        strcpy(inner + length + 1, entry.name);
        int32_t r = entry.kind == rt::FILE_KIND_DIR ? remove_tree(inner) : rt::remove(inner);
        if (r < 0) return r;
    }
    return rt::remove(path);
}

int32_t remove_path(const char *path, bool recursive) {
    int32_t fd = rt::open(path, rt::OPEN_READ);
    if (fd < 0) return fd;
    rt::FileStat stat{};
    int32_t r = rt::fstat(fd, &stat);
    rt::close(fd);
    if (r < 0) return r;
    if (stat.kind != rt::FILE_KIND_DIR) return rt::remove(path);
    return recursive ? remove_tree(path) : ERR_IS_DIR;
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    bool recursive = argc > 1 && strcmp(argv[1], "-r") == 0;
    if (recursive) first = 2;
    if (first == argc) {
        rt::errorf("usage: rm [-r] PATH...\n");
        return EXIT_USAGE;
    }
    int32_t status = EXIT_OK;
    for (int i = first; i < argc; ++i) {
        if (int32_t r = remove_path(argv[i], recursive); r < 0) {
            report("rm", argv[i], r);
            status = EXIT_FAILED;
        }
    }
    return status;
}
