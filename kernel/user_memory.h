// The one path by which the system-call layer touches user memory. A user
// address is only a number until these have checked it against the caller's
// address space; a call that hands the kernel an address it cannot touch ends
// the calling environment with a kernel line saying so.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"
#include "abi/page.h"
#include "abi/pte.h"
#include "kernel/arch/arch.h"

// Whether [va, va + len) lies within [USER_VA_LOW, USER_VA_TOP] without wrapping.
constexpr bool user_buffer_in_range(uint32_t va, uint32_t len) {
    return va + len >= va && va >= USER_VA_LOW && va + len <= USER_VA_TOP;
}

// Ends curenv for touching va, which it may not; never returns.
[[noreturn]] void user_memory_fault(uint32_t va, bool write);

void copy_from_user(void *dst, uint32_t src_va, uint32_t len);
void copy_to_user(uint32_t dst_va, const void *src, uint32_t len);
// The same for a caller with its own answer to a refusal: false, with nothing
// written, where curenv may not write (copy-on-write pages are broken first,
// as by user_prepare_write).
[[nodiscard]] bool try_copy_to_user(uint32_t dst_va, const void *src, uint32_t len);

// Whether the caller may write [va, va + len), as its own stores could. A
// copy-on-write page in the range (PTE_COW set, PTE_DIRTY clear) is first
// replaced by the caller's own writable copy, as its write-fault handler
// would; a page that is read-only without PTE_COW stays refused. Ends the
// caller when no page for a copy can be had.
[[nodiscard]] bool user_prepare_write(uint32_t va, uint32_t len);

// The kernel address of [va, va + len) when that is word aligned, lies in one
// page, and curenv may write it as it stands (mapped writable: a copy-on-write
// page is not); null otherwise. One walk of the table, for a caller with a
// slower way, such as try_copy_to_user, for the rest.
[[nodiscard]] void *user_writable_kva(uint32_t va, uint32_t len);

// Gives curenv its own writable copy of the copy-on-write page at va, if that
// is what is mapped there; 0 or a negative error (out of pages).
int32_t break_copy_on_write(uint32_t va);

// Maps at va, with perm, curenv's own copy of the copy-on-write page pp that
// its entry pte (found by the caller's lookup of va) maps: pp itself when
// curenv alone holds it, else a copy. 0 or a negative error (out of pages).
int32_t make_own_copy_writable(uint32_t va, Pte *pte, Page *pp, Pte perm);

// The two words at va, which must be word aligned: the system-call arguments
// on the caller's stack. Inline: every call with five arguments reads them.
inline void read_user_word_pair(uint32_t va, uint32_t (&out)[2]) {
    // Aligned words in one page: one check covers both.
    bool one_page = va % PAGE_SIZE <= PAGE_SIZE - sizeof out;
    bool ok = one_page ? arch_user_page_ok(va, false) : arch_user_access_ok(va, sizeof out, false);
    if (va % sizeof(uint32_t) != 0 || !ok) user_memory_fault(va, false);
    const auto *words = reinterpret_cast<const uint32_t *>(va);
    out[0] = words[0];
    out[1] = words[1];
}

// Copies a NUL-terminated string of at most size - 1 characters, with its NUL.
// Returns its length, or ERR_INVALID when the string leaves the user range or
// does not end within size bytes; dst is then unspecified.
[[nodiscard]] int32_t copy_string_from_user(char *dst, uint32_t src_va, uint32_t size);
