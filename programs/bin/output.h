// Output gathered into a buffer and written to descriptor 1 a chunk at a time:
// a program printing many short lines makes few write calls.
#pragma once

#include <cstdint>

#include "programs/bin/tool.h"

struct Output {
    uint32_t used;
    bool failed; // a write failed; later output is dropped
    // Where the bytes go instead of descriptor 1, when set (a test's screen).
    void (*sink)(const char *bytes, uint32_t n);
    char bytes[1024];
};

inline bool output_flush(Output *out) {
    if (out->used > 0 && out->sink != nullptr) {
        out->sink(out->bytes, out->used);
    } else if (out->used > 0 && !out->failed) {
        out->failed = !write_out(out->bytes, out->used);
    }
    out->used = 0;
    return !out->failed;
}

inline void output_char(Output *out, char c) {
    if (out->used == sizeof out->bytes) output_flush(out);
    out->bytes[out->used++] = c;
}

inline void output_bytes(Output *out, const char *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) output_char(out, bytes[i]);
}

inline void output_text(Output *out, const char *text) {
    for (; *text != '\0'; ++text) output_char(out, *text);
}

// `value` in `base` (8, 10 or 16, lower-case digits), at least `width` digits
// wide, padded on the left with `pad`.
inline void output_number(Output *out, uint32_t value, uint32_t base, uint32_t width,
                          char pad = '0') {
    char digits[32];
    uint32_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    for (; width > n; --width) output_char(out, pad);
    while (n > 0) output_char(out, digits[--n]);
}

// A decimal number with an optional sign, the whole of `text`, within the
// range of int32_t; false otherwise.
inline bool parse_int(const char *text, int32_t *value) {
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text == '\0') return false;
    int64_t v = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        v = v * 10 + (*text - '0');
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    *value = static_cast<int32_t>(v);
    return true;
}
