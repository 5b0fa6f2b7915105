// head [-n COUNT] [FILE...]: the first COUNT lines (10) of each file, or of
// descriptor 0 when none is named.
#include "programs/bin/tool.h"

#include <cstring>

namespace {

constexpr int32_t DEFAULT_LINES = 10;

// A decimal count of 0 or more, or -1.
int32_t parse_count(const char *text) {
    int32_t value = 0;
    if (*text == '\0') return -1;
    for (; *text != '\0'; ++text) {
        // The limit is tested before the multiplication, so value is at most 100000000 there and
        // the result at most 1000000009, which fits int32_t. A count of 1000000010 is refused at
        // its last digit.
        if (*text < '0' || *text > '9' || value > 100000000) return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

int32_t head(const char *path, int32_t lines) {
    int32_t fd = open_input(path);
    if (fd < 0) {
        report("head", path, fd);
        return EXIT_FAILED;
    }
    LineReader reader;
    line_reader_init(&reader, fd);
    int32_t r = 0;
    // With a count of 0 nothing is read and r stays 0, which counts as success.
    for (int32_t shown = 0; shown < lines;) {
        const char *line = nullptr;
        r = read_line(&reader, &line);
        if (r <= 0) break;
        if (!write_out(line, static_cast<uint32_t>(r))) {
            r = ERR_UNSPECIFIED;
            break;
        }
        // r is above 0 here, so the index is valid. Only a piece ending in LF counts: a line of
        // 3000 bytes with its LF arrives as 1024, 1024 and 952 bytes and adds one to shown.
        if (line[r - 1] == '\n') ++shown;
    }
    close_input(fd);
    if (r < 0) {
        report("head", path == nullptr ? "-" : path, r);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    int32_t lines = DEFAULT_LINES;
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-n") == 0) {
        // A missing count becomes -1 and so gets the same usage message as a malformed one.
        lines = argc > 2 ? parse_count(argv[2]) : -1;
        if (lines < 0) {
            rt::errorf("usage: head [-n COUNT] [FILE...]\n");
            return EXIT_USAGE;
        }
        first = 3;
    }
    if (first >= argc) return head(nullptr, lines);
    int32_t status = EXIT_OK;
    for (int i = first; i < argc; ++i) {
        if (argc - first > 1) rt::printf("%s==> %s <==\n", i > first ? "\n" : "", argv[i]);
        if (head(argv[i], lines) != EXIT_OK) status = EXIT_FAILED;
    }
    return status;
}
