// grep TEXT [FILE...]: the lines that contain TEXT (a fixed string), from each
// file or from descriptor 0 (a line longer than 1024 bytes is taken in
// pieces of 1024); with several files each line is preceded by
// "file:". Exit code 0 when a line matched, 1 when none did, 2 on an error.
#include "programs/bin/tool.h"

#include <cstring>

namespace {

bool contains(const char *line, uint32_t length, const char *text, uint32_t text_length) {
    if (text_length > length) return false;
    for (uint32_t i = 0; i + text_length <= length; ++i) {
        if (memcmp(line + i, text, text_length) == 0) return true;
    }
    return false;
}

// 1 when a line matched, 0 when none did, a negative error.
int32_t grep(const char *text, int32_t fd, const char *prefix) {
    uint32_t text_length = static_cast<uint32_t>(strlen(text));
    LineReader reader;
    line_reader_init(&reader, fd);
    int32_t matched = 0;
    for (;;) {
        const char *line = nullptr;
        int32_t r = read_line(&reader, &line);
        if (r <= 0) return r < 0 ? r : matched;
        uint32_t length = static_cast<uint32_t>(r);
        if (!contains(line, length, text, text_length)) continue;
        matched = 1;
        if (prefix != nullptr) rt::printf("%s:", prefix);
        bool ok = write_out(line, length);
        if (ok && line[length - 1] != '\n') ok = write_out("\n", 1);
        if (!ok) return ERR_UNSPECIFIED;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: grep TEXT [FILE...]\n");
        return EXIT_USAGE;
    }
    bool matched = false;
    bool failed = false;
    int files = argc - 2;
    for (int i = 2; i < argc || (files == 0 && i == 2); ++i) {
        const char *path = files == 0 ? nullptr : argv[i];
        int32_t fd = open_input(path);
        int32_t r = fd < 0 ? fd : grep(argv[1], fd, files > 1 ? path : nullptr);
        close_input(fd);
        if (r < 0) {
            report("grep", path == nullptr ? "-" : path, r);
            failed = true;
        }
        matched = matched || r == 1;
    }
    if (failed) return EXIT_USAGE;
    return matched ? EXIT_OK : EXIT_FAILED;
}
