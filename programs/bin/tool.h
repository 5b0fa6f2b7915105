// What the programs on the disk share: reporting an error by its name, and
// taking input a chunk or a line at a time from a file or descriptor 0.
#pragma once

#include <cstdint>

#include "abi/errors.h"
#include "lib/runtime/io.h"

// Exit codes: 0 success, 1 a failure the program reports (for grep: nothing
// matched), 2 wrong use or, for grep, an error.
constexpr int32_t EXIT_OK = 0;
constexpr int32_t EXIT_FAILED = 1;
constexpr int32_t EXIT_USAGE = 2;

// "program: what: no such file or directory" on the console, beside descriptor 1.
inline void report(const char *program, const char *what, int32_t error) {
    rt::errorf("%s: %s: %s\n", program, what, error_name(error));
}

// Writes all n bytes to descriptor 1; false when a write fails.
inline bool write_out(const char *bytes, uint32_t n) {
    while (n > 0) {
        int32_t r = rt::write(1, bytes, n);
        if (r <= 0) return false;
        bytes += r;
        n -= static_cast<uint32_t>(r);
    }
    return true;
}

// Opens `path` for reading, or stands for descriptor 0 when path is "-" or
// null. Returns the descriptor or a negative error.
inline int32_t open_input(const char *path) {
    if (path == nullptr || (path[0] == '-' && path[1] == '\0')) return 0;
    return rt::open(path, rt::OPEN_READ);
}

inline void close_input(int32_t fd) {
    if (fd > 0) rt::close(fd);
}

// What the programs read at a time: a file's block. Memory stays this, not
// the input's size: a file's bytes come through the runtime's window of
// blocks, and nothing keeps more than a chunk or a line.
constexpr uint32_t COPY_CHUNK = 4096;

// Lines of one input, each handed out with its LF (the last one may lack it).
// A line longer than the buffer comes out in pieces of LINE_MAX bytes.
constexpr uint32_t LINE_MAX = 1024;
struct LineReader {
    int32_t fd;
    uint32_t start; // the unread bytes are chunk[start, end)
    uint32_t end;
    char chunk[LINE_MAX];
};

inline void line_reader_init(LineReader *reader, int32_t fd) {
    reader->fd = fd;
    reader->start = reader->end = 0;
}

// Points *line at the next line and returns its length: 0 at the end of the
// input, a negative error when a read fails.
int32_t read_line(LineReader *reader, const char **line);

// Where a copy or move of `from` to `to` goes: `to` itself, or, when `to` is
// a directory, the name of `from` inside it. 0 or a negative error.
int32_t copy_target(const char *from, const char *to, char (&target)[rt::PATH_SIZE]);

// Copies the file `from` into `target`, made anew or emptied first. 0 or a
// negative error (ERR_IS_DIR when `from` is a directory), with *failed the
// path the error is about.
int32_t copy_file(const char *from, const char *target, const char **failed);
