/*
 * Walks a format string once and hands each output character to the caller's sink as it is made,
 * so no output buffer limits the length. For a conversion, vformat gathers flags and width into a
 * Conversion, fetches the argument its letter calls for, and passes both to emit_text or
 * emit_number, which pad to the width. Nothing is kept between calls.
 */
#include "common/format.h"

#include <cstdint>

namespace {

struct Conversion {
    bool left = false;
    bool zero = false;
    int width = 0;
};

// A count of zero or less writes nothing, so callers pass width minus length without checking for
// text wider than the field.
void pad(FormatSink sink, void *ctx, char fill, int n) {
    while (n-- > 0) sink(ctx, fill);
}

void emit_text(FormatSink sink, void *ctx, const Conversion &conv, const char *s, int len) {
    if (!conv.left) pad(sink, ctx, ' ', conv.width - len);
    for (int i = 0; i < len; i++) sink(ctx, s[i]);
    if (conv.left) pad(sink, ctx, ' ', conv.width - len);
}

void emit_number(FormatSink sink, void *ctx, const Conversion &conv, uint32_t value, unsigned base,
                 bool negative, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest value is 4294967295 in base 10, ten digits; the sign is not stored here.
    char buf[12];
    int len = 0;
    // Digits come out lowest first and are sent in reverse. Testing after the first round makes 0
    // print one digit.
    do {
        buf[len++] = digits[value % base];
        value /= base;
    } while (value);
    int total = len + (negative ? 1 : 0);
    // The sign goes before zeros but after spaces: -42 gives -0042 for %05d, and two spaces then
    // -42 for %5d.
    if (conv.zero && !conv.left) {
        if (negative) sink(ctx, '-');
        pad(sink, ctx, '0', conv.width - total);
    } else {
        if (!conv.left) pad(sink, ctx, ' ', conv.width - total);
        if (negative) sink(ctx, '-');
    }
    while (len) sink(ctx, buf[--len]);
    if (conv.left) pad(sink, ctx, ' ', conv.width - total);
}

} // namespace

void vformat(FormatSink sink, void *ctx, const char *f, va_list ap) {
    for (; *f; f++) {
        if (*f != '%') {
            sink(ctx, *f);
            continue;
        }
        Conversion conv;
        for (f++; *f == '-' || *f == '0'; f++) (*f == '-' ? conv.left : conv.zero) = true;
        for (; *f >= '0' && *f <= '9'; f++) conv.width = conv.width * 10 + (*f - '0');
        while (*f == 'l') f++;
        switch (*f) {
        case 'd':
        case 'i': {
            int32_t v = va_arg(ap, int32_t);
            // Negating as unsigned keeps the lowest value defined: -2147483648 gives 2147483648.
            uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            emit_number(sink, ctx, conv, magnitude, 10, v < 0, false);
            break;
        }
        case 'u': emit_number(sink, ctx, conv, va_arg(ap, uint32_t), 10, false, false); break;
        case 'x': emit_number(sink, ctx, conv, va_arg(ap, uint32_t), 16, false, false); break;
        case 'X': emit_number(sink, ctx, conv, va_arg(ap, uint32_t), 16, false, true); break;
        case 'p': {
            Conversion hex{conv.left, true, 8};
            emit_number(sink, ctx, hex, reinterpret_cast<uintptr_t>(va_arg(ap, void *)), 16, false,
                        false);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            emit_text(sink, ctx, conv, &c, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            int len = 0;
            while (s[len]) len++;
            emit_text(sink, ctx, conv, s, len);
            break;
        }
        case '%': sink(ctx, '%'); break;
        // The string ended inside a conversion; leaving here keeps the loop's f++ from stepping
        // past the terminator.
        case '\0': return;
        default: // unknown conversion: show it as written
            sink(ctx, '%');
            sink(ctx, *f);
            break;
        }
    }
}
