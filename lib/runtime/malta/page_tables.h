// The caller's own page-table entries, read through the read-only windows the
// kernel maps into every address space.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"

inline const volatile Pte *directory_window() {
    return reinterpret_cast<const volatile Pte *>(USER_PAGE_DIR);
}
inline const volatile Pte *table_window() {
    return reinterpret_cast<const volatile Pte *>(USER_PAGE_TABLE);
}

// The entry of the directory for the 4 MiB region holding va.
inline Pte directory_entry(uint32_t va) {
    return directory_window()[pdx(va)];
}

// The table entry for the page holding va, or 0 when its region has no table
// (the table window is readable only where the directory entry is valid).
inline Pte page_entry(uint32_t va) {
    if (!(directory_entry(va) & PTE_VALID)) return 0;
    return table_window()[page_number(va)];
}

// The index of the first nonzero entry of a[i, end), or end. Address spaces
// are sparse: sixteen entries at a time are passed with one test (an entry
// that maps nothing is 0).
inline uint32_t next_used_entry(const volatile Pte *a, uint32_t i, uint32_t end) {
    constexpr uint32_t GROUP = 16;
    for (; i < end && i % GROUP != 0; i++) {
        if (a[i] != 0) return i;
    }
    for (const volatile Pte *g = a + i; i + GROUP <= end; i += GROUP, g += GROUP) {
        Pte any = 0;
#pragma GCC unroll 16
        for (uint32_t k = 0; k < GROUP; k++) any |= g[k];
        if (any != 0) break;
    }
    for (; i < end; i++) {
        if (a[i] != 0) return i;
    }
    return end;
}

// Calls f(va, pte) for each mapped page of [low, high), lowest first, reading
// only the tables that exist; stops at the first negative result of f and
// returns it. f may change the mappings it is given.
template <typename F> int32_t for_each_mapped_page(uint32_t low, uint32_t high, F f) {
    for (uint32_t region = next_used_entry(directory_window(), pdx(low), pdx(high - 1) + 1);
         region <= pdx(high - 1);
         region = next_used_entry(directory_window(), region + 1, pdx(high - 1) + 1)) {
        if (!(directory_window()[region] & PTE_VALID)) continue;
        uint32_t base = region << PDE_SHIFT;
        uint32_t first = page_number(low > base ? low : base);
        uint32_t end =
            page_number(high - 1 < base + (PDE_SPAN - 1) ? high - 1 : base + (PDE_SPAN - 1)) + 1;
        for (uint32_t p = next_used_entry(table_window(), first, end); p < end;
             p = next_used_entry(table_window(), p + 1, end)) {
            Pte pte = table_window()[p];
            if (!(pte & PTE_VALID)) continue;
            if (int32_t r = f(p << PAGE_SHIFT, pte); r < 0) return r;
        }
    }
    return 0;
}
