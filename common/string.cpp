// The C string and memory routines, for code without a hosted library.
// memcpy and memset are chosen per side: the kernel's are word_memcpy and
// word_memset (kernel_memory.cpp); user programs' move large blocks through
// the floating-point unit and leave the rest to these.
#include "common/string.h"

#include <cstdint>

extern "C" {

void *word_memcpy(void *dst, const void *src, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    // Whole words when both sides are aligned: trap frames and pages are
    // copied often, eight words a round so the loop's own cost stays small.
    if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 3) == 0) {
        auto *dw = reinterpret_cast<uint32_t *>(d);
        auto *sw = reinterpret_cast<const uint32_t *>(s);
        for (auto *end = dw + n / 32 * 8; dw != end; dw += 8, sw += 8) {
            uint32_t a = sw[0], b = sw[1], c = sw[2], e = sw[3];
            uint32_t f = sw[4], g = sw[5], h = sw[6], i = sw[7];
            dw[0] = a, dw[1] = b, dw[2] = c, dw[3] = e;
            dw[4] = f, dw[5] = g, dw[6] = h, dw[7] = i;
        }
        n %= 32;
        for (; n >= 4; n -= 4) *dw++ = *sw++;
        d = reinterpret_cast<unsigned char *>(dw);
        s = reinterpret_cast<const unsigned char *>(sw);
    }
    while (n--) *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void *word_memset(void *dst, int c, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    auto byte = static_cast<unsigned char>(c);
    // Whole words once aligned: boot clears megabytes, page_alloc whole pages.
    for (; n && (reinterpret_cast<uintptr_t>(d) & 3); n--) *d++ = byte;
    auto *dw = reinterpret_cast<uint32_t *>(d);
    uint32_t word = byte * 0x01010101u;
    for (auto *end = dw + n / 32 * 8; dw != end; dw += 8) {
        dw[0] = dw[1] = dw[2] = dw[3] = word;
        dw[4] = dw[5] = dw[6] = dw[7] = word;
    }
    n %= 32;
    for (; n >= 4; n -= 4) *dw++ = word;
    d = reinterpret_cast<unsigned char *>(dw);
    while (n--) *d++ = byte;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
    auto *x = static_cast<const unsigned char *>(a);
    auto *y = static_cast<const unsigned char *>(b);
    for (; n--; x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

// strlen and strcpy go a word at a time once aligned (paths are copied into
// every file request). An aligned word never crosses a page, so reading the
// whole word that holds the NUL is safe.
namespace {

using aliasing_word = uint32_t [[gnu::may_alias]];

bool has_zero_byte(uint32_t w) {
    return ((w - 0x01010101u) & ~w & 0x80808080u) != 0;
}

bool word_aligned(const void *p) {
    return reinterpret_cast<uintptr_t>(p) % sizeof(uint32_t) == 0;
}

} // namespace

size_t strlen(const char *s) {
    const char *p = s;
    for (; !word_aligned(p); p++)
        if (!*p) return static_cast<size_t>(p - s);
    auto *w = reinterpret_cast<const aliasing_word *>(p);
    while (!has_zero_byte(*w)) w++;
    for (p = reinterpret_cast<const char *>(w); *p; p++) {
    }
    return static_cast<size_t>(p - s);
}

char *strcpy(char *dst, const char *src) {
    char *d = dst;
    // Words only between equally aligned sides; nothing past the NUL is written.
    if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(src)) & 3) == 0) {
        for (; !word_aligned(src); d++, src++)
            if (!(*d = *src)) return dst;
        auto *dw = reinterpret_cast<aliasing_word *>(d);
        auto *sw = reinterpret_cast<const aliasing_word *>(src);
        for (uint32_t w; !has_zero_byte(w = *sw); dw++, sw++) *dw = w;
        d = reinterpret_cast<char *>(dw);
        src = reinterpret_cast<const char *>(sw);
    }
    while ((*d++ = *src++)) {
    }
    return dst;
}

char *strncpy(char *dst, const char *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; i++) dst[i] = src[i];
    for (; i < n; i++) dst[i] = '\0';
    return dst;
}

int strcmp(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char *a, const char *b, size_t n) {
    for (; n && *a && *a == *b; n--) a++, b++;
    return n ? static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b) : 0;
}

char *strchr(const char *s, int c) {
    for (;; s++) {
        if (*s == static_cast<char>(c)) return const_cast<char *>(s);
        if (!*s) return nullptr;
    }
}
}
