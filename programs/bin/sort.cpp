// sort [-r] [-n] [-u] [FILE...]: the lines of the files (descriptor 0 when none
// is named, or for "-") in byte order; -n by the leading decimal number (lines
// without one count as 0, equal numbers in byte order), -r reversed, -u one of
// each run of lines that compare equal. The whole input is held in memory:
// at most TEXT_MAX bytes and LINES_MAX lines, past which sort refuses it.
#include "programs/bin/output.h"

#include <cstring>

namespace {

constexpr uint32_t TEXT_MAX = 128 * 1024;
constexpr uint32_t LINES_MAX = 8192;

struct Line {
    uint32_t start;
    uint32_t length; // without the LF
};

char text[TEXT_MAX];
uint32_t text_used = 0;
Line lines[LINES_MAX];
Line merge_room[LINES_MAX];
uint32_t line_count = 0;

bool numeric = false;
bool reverse = false;
bool unique = false;

// The leading number of a line: blanks, an optional '-', digits. Values past
// 64 bits are clamped; such lines are out of any useful order anyway.
int64_t number_of(const Line &line) {
    const char *c = text + line.start;
    const char *end = c + line.length;
    while (c < end && (*c == ' ' || *c == '\t')) ++c;
    bool negative = c < end && *c == '-';
    if (negative) ++c;
    int64_t value = 0;
    for (; c < end && *c >= '0' && *c <= '9'; ++c) {
        if (value < 100000000000000000LL) value = value * 10 + (*c - '0');
    }
    return negative ? -value : value;
}

int compare_bytes(const Line &a, const Line &b) {
    uint32_t n = a.length < b.length ? a.length : b.length;
    int r = memcmp(text + a.start, text + b.start, n);
    if (r != 0) return r;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

// The order of the key alone: for -u, lines whose keys compare equal are one.
int compare_key(const Line &a, const Line &b) {
    if (!numeric) return compare_bytes(a, b);
    int64_t x = number_of(a);
    int64_t y = number_of(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int compare(const Line &a, const Line &b) {
    int r = compare_key(a, b);
    if (r == 0 && numeric) r = compare_bytes(a, b);
    return reverse ? -r : r;
}

// A stable merge sort of lines[from, to), through merge_room.
void sort_range(uint32_t from, uint32_t to) {
    if (to - from < 2) return;
    uint32_t middle = from + (to - from) / 2;
    sort_range(from, middle);
    sort_range(middle, to);
    uint32_t i = from, j = middle, k = from;
    while (i < middle && j < to)
        merge_room[k++] = compare(lines[j], lines[i]) < 0 ? lines[j++] : lines[i++];
    while (i < middle) merge_room[k++] = lines[i++];
    while (j < to) merge_room[k++] = lines[j++];
    memcpy(&lines[from], &merge_room[from], (to - from) * sizeof(Line));
}

void too_much() {
    rt::errorf("sort: input too large: at most %u bytes and %u lines\n", TEXT_MAX, LINES_MAX);
}

// Reads descriptor fd behind the text read so far; 0, a negative error, or 1
// when the input does not fit.
int32_t take(int32_t fd) {
    for (;;) {
        if (text_used == TEXT_MAX) {
            char probe;
            int32_t n = rt::read(fd, &probe, 1);
            return n < 0 ? n : n > 0 ? 1 : 0;
        }
        int32_t n = rt::read(fd, text + text_used, TEXT_MAX - text_used);
        if (n <= 0) return n;
        text_used += static_cast<uint32_t>(n);
    }
}

// Cuts the text into lines; false when there are too many. A file whose last
// line lacks its LF gets one, so that lines of two files stay apart.
bool cut_lines(uint32_t from) {
    uint32_t start = from;
    for (uint32_t i = from; i < text_used; ++i) {
        if (text[i] != '\n') continue;
        if (line_count == LINES_MAX) return false;
        lines[line_count++] = Line{start, i - start};
        start = i + 1;
    }
    if (start < text_used) {
        if (line_count == LINES_MAX || text_used == TEXT_MAX) return false;
        lines[line_count++] = Line{start, text_used - start};
        text[text_used++] = '\n';
    }
    return true;
}

int32_t read_input(const char *path) {
    int32_t fd = open_input(path);
    if (fd < 0) {
        report("sort", path, fd);
        return EXIT_FAILED;
    }
    uint32_t from = text_used;
    int32_t r = take(fd);
    close_input(fd);
    if (r < 0) {
        report("sort", path == nullptr ? "-" : path, r);
        return EXIT_FAILED;
    }
    if (r > 0 || !cut_lines(from)) {
        too_much();
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        for (const char *flag = argv[first] + 1; *flag != '\0'; ++flag) {
            if (*flag == 'n') {
                numeric = true;
            } else if (*flag == 'r') {
                reverse = true;
            } else if (*flag == 'u') {
                unique = true;
            } else {
                rt::errorf("usage: sort [-r] [-n] [-u] [FILE...] (at most %u bytes and %u lines)\n",
                           TEXT_MAX, LINES_MAX);
                return EXIT_USAGE;
            }
        }
    }
    int32_t status = EXIT_OK;
    for (int i = first; i < argc || (i == first && first == argc); ++i) {
        int32_t r = read_input(i < argc ? argv[i] : nullptr);
        if (r == EXIT_USAGE) return EXIT_FAILED; // nothing sorted is printed
        if (r != EXIT_OK) status = r;
    }
    sort_range(0, line_count);
    Output out{};
    for (uint32_t i = 0; i < line_count; ++i) {
        if (unique && i > 0 && compare_key(lines[i - 1], lines[i]) == 0) continue;
        output_bytes(&out, text + lines[i].start, lines[i].length + 1);
    }
    if (!output_flush(&out)) status = EXIT_FAILED;
    return status;
}
