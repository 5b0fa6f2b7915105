// The caller's own page-table entries, read through the read-only windows the
// kernel maps into every address space.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"

// The entry of the directory for the 4 MiB region holding va.
inline Pte directory_entry(uint32_t va) {
    return reinterpret_cast<const volatile Pte *>(USER_PAGE_DIR)[pdx(va)];
}

// The table entry for the page holding va, or 0 when its region has no table
// (the table window is readable only where the directory entry is valid).
inline Pte page_entry(uint32_t va) {
    if (!(directory_entry(va) & PTE_VALID)) return 0;
    return reinterpret_cast<const volatile Pte *>(USER_PAGE_TABLE)[page_number(va)];
}
