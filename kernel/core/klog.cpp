// The kernel log ring. Offsets count every byte ever logged, so a reader
// keeps its place across calls and sees when the ring has run past it.
#include "kernel/core/klog.h"

#include <cstdarg>
#include <cstring>

#include "common/format.h"
#include "kernel/core/console.h"

bool klog_verbose;

namespace {

char ring[KLOG_SIZE];
uint32_t written; // bytes logged since boot, modulo 2^32
uint32_t kept;    // of them still in the ring: up to KLOG_SIZE

static_assert((KLOG_SIZE & (KLOG_SIZE - 1)) == 0, "offsets wrap with the ring");

} // namespace

void klog_putc(char c) {
    ring[written % KLOG_SIZE] = c;
    written++;
    if (kept < KLOG_SIZE) kept++;
}

uint32_t klog_end() {
    return written;
}

void logk(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vformat(
        [](void *, char c) {
            klog_putc(c);
            if (klog_verbose) printcharc(c);
        },
        nullptr, format, ap);
    va_end(ap);
}

uint32_t klog_copy(uint32_t *offset, char *dst, uint32_t len) {
    uint32_t behind = written - *offset; // modular: how far back the offset lies
    if (behind > kept) {
        *offset = written - kept;
        behind = kept;
    }
    uint32_t n = len < behind ? len : behind;
    for (uint32_t i = 0; i < n;) {
        uint32_t at = (*offset + i) % KLOG_SIZE;
        uint32_t run = KLOG_SIZE - at < n - i ? KLOG_SIZE - at : n - i;
        memcpy(dst + i, ring + at, run);
        i += run;
    }
    *offset += n;
    return n;
}

void klog_reset(uint32_t logged_before) {
    written = logged_before;
    kept = 0;
    klog_verbose = false;
}
