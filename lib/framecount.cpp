#include "lib/framecount.h"

#include <cstddef>

#include "abi/memory_map.h"
#include "abi/page.h"
#include "abi/pte.h"

namespace {

// The windows are kernel-owned and change behind our back: read each word once,
// through volatile, at its real address.
template <typename Word> Word read_window(uint32_t addr) {
    return *reinterpret_cast<const volatile Word *>(addr);
}

} // namespace

uint32_t framecount(uint32_t va) {
    // The table window holds only regions whose directory entry is valid; a read
    // elsewhere in it would fault, so the directory is always asked first.
    const Pte dir_entry = read_window<Pte>(USER_PAGE_DIR + pdx(va) * sizeof(Pte));
    if ((dir_entry & PTE_VALID) == 0) return 0;
    const Pte table_entry = read_window<Pte>(USER_PAGE_TABLE + page_number(va) * sizeof(Pte));
    if ((table_entry & PTE_VALID) == 0) return 0;
    return read_window<uint16_t>(USER_PAGES + page_number(table_entry) * sizeof(Page) +
                                 offsetof(Page, ref_count));
}
