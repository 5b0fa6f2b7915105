// stat FILE...: for each path, one line: its name, its kind (file, directory,
// console, pipe), its size in bytes and the disk blocks of FILE_BLOCK_SIZE
// bytes its data takes (the size rounded up to whole blocks).
#include "programs/bin/tool.h"

namespace {

const char *kind_name(uint32_t kind) {
    switch (kind) {
    case rt::FILE_KIND_REGULAR: return "file";
    case rt::FILE_KIND_DIR: return "directory";
    case rt::FILE_KIND_CONSOLE: return "console";
    case rt::FILE_KIND_PIPE: return "pipe";
    default: return "unknown";
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: stat FILE...\n");
        return EXIT_USAGE;
    }
    int32_t status = EXIT_OK;
    for (int i = 1; i < argc; ++i) {
        int32_t fd = rt::open(argv[i], rt::OPEN_READ);
        rt::FileStat stat{};
        int32_t r = fd < 0 ? fd : rt::fstat(fd, &stat);
        if (fd >= 0) rt::close(fd);
        if (r < 0) {
            report("stat", argv[i], r);
            status = EXIT_FAILED;
            continue;
        }
        uint32_t blocks = stat.size / FILE_BLOCK_SIZE + (stat.size % FILE_BLOCK_SIZE != 0);
        rt::printf("%s: %s, %u bytes, %u blocks\n", argv[i], kind_name(stat.kind), stat.size,
                   blocks);
    }
    return status;
}
