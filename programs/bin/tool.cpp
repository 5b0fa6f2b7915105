#include "programs/bin/tool.h"

#include <cstring>

namespace {

// The first LF in bytes[0, n), or null.
char *find_newline(char *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n') return bytes + i;
    }
    return nullptr;
}

} // namespace

// The returned line points into reader->chunk and has no terminating NUL; it holds only until the
// next call, which may move or overwrite those bytes.
int32_t read_line(LineReader *reader, const char **line) {
    for (;;) {
        char *unread = reader->chunk + reader->start;
        uint32_t available = reader->end - reader->start;
        char *newline = find_newline(unread, available);
        bool full = available == LINE_MAX;
        if (newline != nullptr || full) {
            uint32_t length =
                newline != nullptr ? static_cast<uint32_t>(newline - unread) + 1 : available;
            *line = unread;
            reader->start += length;
            return static_cast<int32_t>(length);
        }
        // Move the partial line to the front and read more behind it.
        memmove(reader->chunk, unread, available);
        reader->start = 0;
        reader->end = available;
        // The buffer is not full here, so at least one byte is asked for and a result of 0 can
        // only mean the end of the input.
        int32_t n = rt::read(reader->fd, reader->chunk + available, LINE_MAX - available);
        if (n < 0) return n;
        if (n == 0) {
            *line = reader->chunk;
            reader->start = reader->end = 0;
            return static_cast<int32_t>(available);
        }
        reader->end += static_cast<uint32_t>(n);
    }
}

int32_t copy_target(const char *from, const char *to, char (&target)[rt::PATH_SIZE]) {
    uint32_t length = strlen(to);
    if (length >= rt::PATH_SIZE) return ERR_BAD_PATH;
    strcpy(target, to);
    int32_t fd = rt::open(to, rt::OPEN_READ);
    // A missing `to` is no error: target already holds it as the name of the new file.
    if (fd < 0) return fd == ERR_NOT_FOUND ? 0 : fd;
    rt::FileStat stat{};
    int32_t r = rt::fstat(fd, &stat);
    rt::close(fd);
    if (r < 0 || stat.kind != rt::FILE_KIND_DIR) return r < 0 ? r : 0;
    const char *name = from; // what follows the last '/'
    for (const char *c = from; *c != '\0'; ++c) {
        if (*c == '/') name = c + 1;
    }
    // The 1 is for the slash, and >= leaves room for the NUL. From "a/b.txt" to the directory
    // "docs" gives "docs/b.txt".
    if (length + 1 + strlen(name) >= rt::PATH_SIZE) return ERR_BAD_PATH;
    target[length] = '/';
    strcpy(target + length + 1, name);
    return 0;
}

int32_t copy_file(const char *from, const char *target, const char **failed) {
    *failed = from;
    int32_t in = rt::open(from, rt::OPEN_READ);
    if (in < 0) return in;
    rt::FileStat stat{};
    int32_t r = rt::fstat(in, &stat);
    if (r >= 0 && stat.kind == rt::FILE_KIND_DIR) r = ERR_IS_DIR;
    int32_t out = -1;
    if (r >= 0 && (out = rt::open(target, rt::OPEN_REWRITE)) < 0) {
        r = out;
        *failed = target;
    }
    static char chunk[COPY_CHUNK];
    while (r >= 0) {
        int32_t n = rt::read(in, chunk, sizeof chunk);
        if (n <= 0) {
            r = n;
            if (n < 0) *failed = from;
            break;
        }
        for (int32_t done = 0; done < n && r >= 0;) {
            int32_t w = rt::write(out, chunk + done, static_cast<uint32_t>(n - done));
            if (w <= 0) {
                r = w < 0 ? w : ERR_IO;
                *failed = target;
            }
            done += w;
        }
    }
    rt::close(in);
    if (out >= 0) rt::close(out);
    return r < 0 ? r : 0;
}
