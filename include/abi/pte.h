// Page-table entry layout. The physical address sits in bits 12-31; the
// hardware EntryLo flags are shifted left by 6; bits 0-5 are software flags.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"

using Pte = uint32_t;

constexpr Pte PTE_COW = 0x1;          // software: copy-on-write
constexpr Pte PTE_SHARED = 0x2;       // software: shared across fork
constexpr Pte PTE_SOFT_MASK = 0x3f;   // all software flags
constexpr Pte PTE_GLOBAL = 0x40;      // kernel only: visible in every address space
constexpr Pte PTE_VALID = 0x80;       // the entry maps something
constexpr Pte PTE_DIRTY = 0x100;      // writable
constexpr Pte PTE_C_UNCACHED = 0x400; // cache attribute 2
constexpr Pte PTE_C_CACHED = 0x600;   // cache attribute 3, cacheable noncoherent
constexpr Pte PTE_CACHE_MASK = 0xe00;

// The bits a user program may ask for in a mapping; the kernel sets the rest.
constexpr Pte PTE_USER_SETTABLE = PTE_SOFT_MASK | PTE_VALID | PTE_DIRTY;

constexpr uint32_t pte_addr(Pte pte) {
    return pte & ~(PAGE_SIZE - 1);
}
constexpr uint32_t pdx(uint32_t va) {
    return va >> PDE_SHIFT;
}
constexpr uint32_t ptx(uint32_t va) {
    return (va >> PAGE_SHIFT) & (PT_ENTRIES - 1);
}
constexpr uint32_t page_number(uint32_t addr) {
    return addr >> PAGE_SHIFT;
}
constexpr uint32_t page_round_down(uint32_t a) {
    return a & ~(PAGE_SIZE - 1);
}
