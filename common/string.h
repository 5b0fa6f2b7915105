// Copy and fill with integer loads and stores, a word at a time when aligned.
// They never touch the floating-point unit: the kernel's memcpy and memset
// are these, since they run while an environment's registers are in the unit.
#pragma once

#include <cstddef>

extern "C" {
void *word_memcpy(void *dst, const void *src, size_t n);
void *word_memset(void *dst, int c, size_t n);
}
