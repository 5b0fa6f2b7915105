// printf for user programs: formatted into a buffer on the caller's stack and
// handed to the console with the print call, a buffer at a time.
#include "lib/runtime/console.h"

#include <cstdint>

#include "common/format.h"
#include "lib/runtime/io.h"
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

// The runtime interface's printing: printf through descriptor 1; debugf and
// errorf straight to the console through the kernel, debugf's lines marked
// so that a reader tells the system's diagnostics from what is meant for him.
namespace {

constexpr char DEBUG_PREFIX[] = "[debug] ";

struct DescriptorBuffer {
    char bytes[CONSOLE_BUFFER_SIZE];
    uint32_t used;
    int32_t total;
};

void flush_to_fd1(DescriptorBuffer *buffer) {
    if (buffer->used == 0) return;
    rt::write(1, buffer->bytes, buffer->used);
    buffer->used = 0;
}

void put_fd1(void *context, char c) {
    auto *buffer = static_cast<DescriptorBuffer *>(context);
    if (buffer->used == CONSOLE_BUFFER_SIZE) flush_to_fd1(buffer);
    buffer->bytes[buffer->used++] = c;
    buffer->total++;
}

struct DebugBuffer {
    ConsoleBuffer out;
    const char *prefix; // before each line
    bool line_start;
};

void put_debug(void *context, char c) {
    auto *debug = static_cast<DebugBuffer *>(context);
    if (debug->line_start) {
        for (const char *p = debug->prefix; *p != '\0'; p++) put(&debug->out, *p);
    }
    put(&debug->out, c);
    debug->line_start = c == '\n';
}

// Whether the next line on the console starts a line; the environment's own,
// so a child begins where its parent was.
bool debug_at_line_start = true;

void console_vprint(const char *prefix, const char *format, va_list ap) {
    DebugBuffer debug;
    debug.out.used = 0;
    debug.out.total = 0;
    debug.prefix = prefix;
    debug.line_start = debug_at_line_start;
    vformat(put_debug, &debug, format, ap);
    flush(&debug.out);
    debug_at_line_start = debug.line_start;
}

} // namespace

int32_t rt::printf(const char *format, ...) {
    DescriptorBuffer buffer;
    buffer.used = 0;
    buffer.total = 0;
    va_list ap;
    va_start(ap, format);
    vformat(put_fd1, &buffer, format, ap);
    va_end(ap);
    flush_to_fd1(&buffer);
    return buffer.total;
}

void rt::debugf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    console_vprint(DEBUG_PREFIX, format, ap);
    va_end(ap);
}

void rt::errorf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    console_vprint("", format, ap);
    va_end(ap);
}
