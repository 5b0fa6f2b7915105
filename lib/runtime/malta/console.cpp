// printf for user programs: formatted into a buffer on the caller's stack and
// handed to the console with the print call, a buffer at a time.
#include "lib/runtime/console.h"

#include <cstdint>

#include "common/format.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t CONSOLE_BUFFER_SIZE = 256;

struct ConsoleBuffer {
    char bytes[CONSOLE_BUFFER_SIZE];
    uint32_t used;
    int32_t total;
};

void flush(ConsoleBuffer *buffer) {
    if (buffer->used == 0) return;
    syscall_print_cons(reinterpret_cast<uint32_t>(buffer->bytes), buffer->used);
    buffer->used = 0;
}

void put(void *context, char c) {
    auto *buffer = static_cast<ConsoleBuffer *>(context);
    if (buffer->used == CONSOLE_BUFFER_SIZE) flush(buffer);
    buffer->bytes[buffer->used++] = c;
    buffer->total++;
}

} // namespace

int32_t vprintf(const char *format, va_list ap) {
    ConsoleBuffer buffer;
    buffer.used = 0;
    buffer.total = 0;
    vformat(put, &buffer, format, ap);
    flush(&buffer);
    return buffer.total;
}

int32_t printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t n = vprintf(format, ap);
    va_end(ap);
    return n;
}
