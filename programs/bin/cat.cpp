// cat [FILE...]: each file in turn (descriptor 0 when none is named, or for "-").
#include "programs/bin/tool.h"

namespace {

// A block at a time: as much as one block of a file gives, whatever its size.
char chunk[COPY_CHUNK];

// Copies descriptor fd to descriptor 1; 0 or a negative error.
int32_t copy_out(int32_t fd) {
    for (;;) {
        int32_t n = rt::read(fd, chunk, sizeof chunk);
        if (n <= 0) return n;
        if (!write_out(chunk, static_cast<uint32_t>(n))) return ERR_UNSPECIFIED;
    }
}

int32_t cat(const char *path) {
    int32_t fd = open_input(path);
    if (fd < 0) {
        report("cat", path, fd);
        return EXIT_FAILED;
    }
    int32_t r = copy_out(fd);
    close_input(fd);
    if (r < 0) {
        report("cat", path == nullptr ? "-" : path, r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return cat(nullptr);
    int32_t status = EXIT_OK;
    for (int i = 1; i < argc; ++i) {
        if (cat(argv[i]) != EXIT_OK) status = EXIT_FAILED;
    }
    return status;
}
