// od [-c|-x] [FILE]: the bytes of FILE (descriptor 0 when none or "-"), 16 a
// line after the line's offset in octal (7 digits), as Unix od shows them:
// by default 2-byte little-endian words in octal (6 digits), with -x the same
// words in hex (4 digits), with -c each byte as a character (C escapes for
// \0 \a \b \t \n \v \f \r, three octal digits for other unprintable bytes).
// A last odd byte makes a word of its own, padded with 0. A line equal to the
// one before shows as a single "*", and the last line is the end's offset.
#include "programs/bin/output.h"

#include <cstring>

namespace {

constexpr uint32_t LINE_BYTES = 16;

enum class Format { OCTAL, HEX, CHARACTER };

void show_character(Output *out, uint8_t byte) {
    const char *escapes = "0abtnvfr";
    const char codes[] = {0, 7, 8, 9, 10, 11, 12, 13};
    for (uint32_t i = 0; i < sizeof codes; ++i) {
        if (byte == static_cast<uint8_t>(codes[i])) {
            output_text(out, "  \\");
            output_char(out, escapes[i]);
            return;
        }
    }
    if (byte >= ' ' && byte <= '~') {
        output_text(out, "   ");
        output_char(out, static_cast<char>(byte));
    } else {
        output_char(out, ' ');
        output_number(out, byte, 8, 3);
    }
}

void show_line(Output *out, Format format, uint32_t offset, const uint8_t *bytes, uint32_t n) {
    output_number(out, offset, 8, 7);
    for (uint32_t i = 0; i < n;) {
        if (format == Format::CHARACTER) {
            show_character(out, bytes[i++]);
            continue;
        }
        uint32_t word = bytes[i] | (i + 1 < n ? bytes[i + 1] << 8 : 0u);
        output_char(out, ' ');
        if (format == Format::HEX) {
            output_number(out, word, 16, 4);
        } else {
            output_number(out, word, 8, 6);
        }
        i += 2;
    }
    output_char(out, '\n');
}

} // namespace

int main(int argc, char **argv) {
    Format format = Format::OCTAL;
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-c") == 0) {
        format = Format::CHARACTER;
        first = 2;
    } else if (argc > 1 && strcmp(argv[1], "-x") == 0) {
        format = Format::HEX;
        first = 2;
    }
    if (argc - first > 1 || (first < argc && argv[first][0] == '-' && argv[first][1] != '\0')) {
        rt::errorf("usage: od [-c|-x] [FILE]\n");
        return EXIT_USAGE;
    }
    const char *path = first < argc ? argv[first] : nullptr;
    int32_t fd = open_input(path);
    if (fd < 0) {
        report("od", path, fd);
        return EXIT_FAILED;
    }
    Output out{};
    uint8_t line[LINE_BYTES];
    uint8_t before[LINE_BYTES];
    uint32_t offset = 0;
    bool have_before = false;
    bool starred = false;
    for (;;) {
        int32_t n = rt::readn(fd, line, LINE_BYTES);
        if (n < 0) {
            output_flush(&out);
            report("od", path == nullptr ? "-" : path, n);
            close_input(fd);
            return EXIT_FAILED;
        }
        if (n == 0) break;
        auto count = static_cast<uint32_t>(n);
        bool same = have_before && count == LINE_BYTES && memcmp(line, before, LINE_BYTES) == 0;
        if (same) {
            if (!starred) output_text(&out, "*\n");
            starred = true;
        } else {
            show_line(&out, format, offset, line, count);
            starred = false;
        }
        memcpy(before, line, count);
        have_before = count == LINE_BYTES;
        offset += count;
        if (count < LINE_BYTES || out.failed) break;
    }
    close_input(fd);
    output_number(&out, offset, 8, 7);
    output_char(&out, '\n');
    return output_flush(&out) ? EXIT_OK : EXIT_FAILED;
}
