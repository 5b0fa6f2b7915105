// wc [FILE...]: lines, words and bytes of each file (descriptor 0 when none is
// named), and their total when there are several.
#include "programs/bin/tool.h"

namespace {

struct Counts {
    uint32_t lines;
    uint32_t words;
    uint32_t bytes;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char chunk[COPY_CHUNK];

// Adds what descriptor fd holds to *counts; 0 or a negative error.
int32_t count(int32_t fd, Counts *counts) {
    bool in_word = false;
    for (;;) {
        int32_t n = rt::read(fd, chunk, sizeof chunk);
        if (n <= 0) return n;
        for (int32_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') ++counts->lines;
            if (!is_blank(chunk[i]) && !in_word) ++counts->words;
            in_word = !is_blank(chunk[i]);
        }
        counts->bytes += static_cast<uint32_t>(n);
    }
}

void print(const Counts &counts, const char *name) {
    rt::printf("%u %u %u%s%s\n", counts.lines, counts.words, counts.bytes, name[0] ? " " : "",
               name);
}

} // namespace

int main(int argc, char **argv) {
    int32_t status = EXIT_OK;
    Counts total{};
    int files = argc - 1;
    for (int i = 1; i < argc || (files == 0 && i == 1); ++i) {
        const char *path = files == 0 ? nullptr : argv[i];
        int32_t fd = open_input(path);
        Counts counts{};
        int32_t r = fd < 0 ? fd : count(fd, &counts);
        close_input(fd);
        if (r < 0) {
            report("wc", path == nullptr ? "-" : path, r);
            status = EXIT_FAILED;
            continue;
        }
        print(counts, path == nullptr ? "" : path);
        total.lines += counts.lines;
        total.words += counts.words;
        total.bytes += counts.bytes;
    }
    if (files > 1) print(total, "total");
    return status;
}
