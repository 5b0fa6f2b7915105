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
