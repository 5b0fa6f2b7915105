// Reads its page-table window, then makes a page table that the window shows:
// the translation cached for the window must not hide the new table.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/framecount.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

int main() {
    uint32_t text = framecount(USER_TEXT);
    syscall_mem_alloc(0, USER_VA_LOW, PTE_VALID | PTE_DIRTY);
    uint32_t low = framecount(USER_VA_LOW);
    printf("tlb_window: framecount %u of the text, %u of the new page\n", text, low);
    return 0;
}
