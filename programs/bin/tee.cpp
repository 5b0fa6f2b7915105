// tee [-a] FILE...: copies descriptor 0 to descriptor 1 and to each file,
// made anew or emptied first, or appended to with -a. A file that cannot be
// opened or written is reported and left; the copy goes on to the others.
#include "programs/bin/tool.h"

#include <cstring>

namespace {

constexpr int FILES_MAX = 16;

struct Target {
    const char *path;
    int32_t fd; // negative once it failed
};

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    int32_t mode = rt::OPEN_REWRITE;
    if (argc > 1 && strcmp(argv[1], "-a") == 0) {
        mode = rt::OPEN_APPEND | rt::OPEN_CREATE | rt::OPEN_WRITE;
        first = 2;
    }
    if (argc - first > FILES_MAX) {
        rt::errorf("usage: tee [-a] FILE... (at most %d files)\n", FILES_MAX);
        return EXIT_USAGE;
    }
    int32_t status = EXIT_OK;
    Target targets[FILES_MAX];
    int count = 0;
    for (int i = first; i < argc; ++i) {
        int32_t fd = rt::open(argv[i], mode);
        if (fd < 0) {
            report("tee", argv[i], fd);
            status = EXIT_FAILED;
            continue;
        }
        targets[count++] = Target{argv[i], fd};
    }
    char chunk[1024];
    for (;;) {
        int32_t n = rt::read(0, chunk, sizeof chunk);
        if (n < 0) {
            report("tee", "-", n);
            status = EXIT_FAILED;
        }
        if (n <= 0) break;
        if (!write_out(chunk, static_cast<uint32_t>(n))) status = EXIT_FAILED;
        for (int t = 0; t < count; ++t) {
            Target *target = &targets[t];
            for (int32_t done = 0; target->fd >= 0 && done < n;) {
                int32_t w = rt::write(target->fd, chunk + done, static_cast<uint32_t>(n - done));
                if (w <= 0) {
                    report("tee", target->path, w < 0 ? w : ERR_IO);
                    rt::close(target->fd);
                    target->fd = -1;
                    status = EXIT_FAILED;
                }
                done += w;
            }
        }
    }
    for (int t = 0; t < count; ++t) {
        if (targets[t].fd >= 0) rt::close(targets[t].fd);
    }
    return status;
}
