// pagehog: takes page after page until the kernel refuses, then holds them
// all, spinning. Typed at the shell's prompt it must leave the reserve the
// system runs on (RESERVED_PAGES): it says how many pages it took and how many
// were left free when it was refused, counted in the kernel's page records
// (the read-only USER_PAGES window), and whether the reserve held. The shell
// must still answer Ctrl-C, which gives every page back.
#include <cstddef>
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/page.h"
#include "abi/pte.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t HOARD_VA = 0x10000000; // nothing else of the program lies here
constexpr uint32_t HOARD_END = 0x70000000;
// The others running meanwhile (the shell waiting for this program, the file
// server) may take some of the reserve themselves: that is what it is for.
constexpr uint32_t OTHERS_SLACK = 64;

// Whether the page holding va is mapped; the directory is asked first, since
// the table window holds only regions that have a table.
bool mapped(uint32_t va) {
    const auto *dir = reinterpret_cast<const volatile Pte *>(USER_PAGE_DIR);
    const auto *tables = reinterpret_cast<const volatile Pte *>(USER_PAGE_TABLE);
    return (dir[pdx(va)] & PTE_VALID) && (tables[page_number(va)] & PTE_VALID);
}

// The pages on the kernel's free list: no mapping, and linked (the page
// records past the last page and the kernel's own are not).
uint32_t free_pages() {
    uint32_t count = 0;
    for (uint32_t at = USER_PAGES;; at += sizeof(Page)) {
        if (!mapped(at) || !mapped(at + sizeof(Page) - 1)) return count;
        const auto *page = reinterpret_cast<const volatile Page *>(at);
        if (page->ref_count == 0 && page->link.prev_next != nullptr) count++;
    }
}

} // namespace

int main() {
    uint32_t took = 0;
    int32_t r = 0;
    for (uint32_t va = HOARD_VA; va < HOARD_END; va += PAGE_SIZE, took++) {
        if ((r = syscall_mem_alloc(0, va, PTE_DIRTY)) < 0) break;
    }
    uint32_t left = free_pages();
    rt::printf("pagehog: took %u pages, refused (%s), %u pages left free\n", took, error_name(r),
               left);
    if (left + OTHERS_SLACK >= RESERVED_PAGES)
        rt::printf("pagehog: the reserve held\n");
    else
        rt::printf("pagehog: took the reserve\n");
    for (;;) {
    }
}
