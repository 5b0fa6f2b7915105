// The kernel's memcpy and memset: the integer ones (string.h says why).
#include "common/string.h"

extern "C" {

void *memcpy(void *dst, const void *src, size_t n) {
    return word_memcpy(dst, src, n);
}

void *memset(void *dst, int c, size_t n) {
    return word_memset(dst, c, n);
}
}
