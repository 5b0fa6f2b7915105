// Permission words that users hand to the mapping and message calls. The user
// chooses among the bits it may set; the kernel owns the rest (the global bit
// would show the page in every address space).
#pragma once

#include "abi/pte.h"

constexpr Pte user_perm(uint32_t perm) {
    return perm & PTE_USER_SETTABLE;
}

// Sharing a page never grants more than its source has: a writable mapping
// of a page the source holds read-only or copy-on-write would let the sharer
// write into it.
constexpr bool upgrades_access(Pte src_pte, Pte perm) {
    return (perm & PTE_DIRTY) && !(src_pte & PTE_DIRTY);
}

static_assert(user_perm(PTE_GLOBAL | PTE_DIRTY | PTE_COW) == (PTE_DIRTY | PTE_COW));
static_assert(upgrades_access(PTE_VALID | PTE_COW, PTE_DIRTY));
static_assert(!upgrades_access(PTE_VALID | PTE_DIRTY, PTE_DIRTY));
static_assert(!upgrades_access(PTE_VALID, PTE_COW));
