// uniq [-c] [FILE]: the lines of FILE (descriptor 0 when none or "-") with
// each run of equal adjacent lines shown once; -c puts the run's length
// before it. Lines are compared whole up to LINE_LIMIT bytes, past which
// uniq stops with an error rather than compare a part.
#include "programs/bin/output.h"

#include <cstring>

namespace {

constexpr uint32_t LINE_LIMIT = 4096;

struct Run {
    uint32_t length; // bytes of the line, its LF included when it has one
    uint32_t count;  // 0 before the first line
    char line[LINE_LIMIT];
};

Run previous;
char current[LINE_LIMIT];

void show(Output *out, const Run &run, bool counts) {
    if (run.count == 0) return;
    if (counts) {
        output_number(out, run.count, 10, 7, ' ');
        output_char(out, ' ');
    }
    output_bytes(out, run.line, run.length);
}

// The bytes of a line without its LF, so that a last line lacking one still
// matches the line before it.
uint32_t body(const char *line, uint32_t length) {
    return length > 0 && line[length - 1] == '\n' ? length - 1 : length;
}

} // namespace

int main(int argc, char **argv) {
    bool counts = argc > 1 && strcmp(argv[1], "-c") == 0;
    int first = counts ? 2 : 1;
    if (argc - first > 1 || (first < argc && argv[first][0] == '-' && argv[first][1] != '\0')) {
        rt::errorf("usage: uniq [-c] [FILE] (lines up to %u bytes)\n", LINE_LIMIT);
        return EXIT_USAGE;
    }
    const char *path = first < argc ? argv[first] : nullptr;
    const char *name = path == nullptr ? "-" : path;
    int32_t fd = open_input(path);
    if (fd < 0) {
        report("uniq", name, fd);
        return EXIT_FAILED;
    }
    LineReader reader;
    line_reader_init(&reader, fd);
    Output out{};
    int32_t status = EXIT_OK;
    uint32_t length = 0; // of the line gathered in `current`
    for (;;) {
        const char *piece = nullptr;
        int32_t r = read_line(&reader, &piece);
        if (r < 0) {
            report("uniq", name, r);
            status = EXIT_FAILED;
            break;
        }
        if (r == 0 && length == 0) break;
        if (r > 0) {
            if (length + static_cast<uint32_t>(r) > LINE_LIMIT) {
                output_flush(&out);
                rt::errorf("uniq: %s: a line longer than %u bytes\n", name, LINE_LIMIT);
                status = EXIT_FAILED;
                break;
            }
            memcpy(current + length, piece, static_cast<uint32_t>(r));
            length += static_cast<uint32_t>(r);
            if (piece[r - 1] != '\n') continue; // the rest of a long line follows, or the end
        }
        uint32_t a = body(previous.line, previous.length);
        if (previous.count > 0 && a == body(current, length) &&
            memcmp(previous.line, current, a) == 0) {
            ++previous.count;
            if (current[length - 1] != '\n')
                previous.length = length; // the last line shows as it is
        } else {
            show(&out, previous, counts);
            memcpy(previous.line, current, length);
            previous.length = length;
            previous.count = 1;
        }
        length = 0;
    }
    close_input(fd);
    show(&out, previous, counts);
    if (!output_flush(&out)) status = EXIT_FAILED;
    return status;
}
