// Names a kernel address as its write-fault entry, then stores to a read-only
// page: the kernel resumes it there in user mode, where the fetch ends it.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

int main() {
    constexpr uint32_t PAGE = 0x10000000;
    syscall_mem_alloc(0, PAGE, PTE_VALID);
    syscall_mem_alloc(0, USER_FAULT_STACK_TOP - PAGE_SIZE, PTE_VALID | PTE_DIRTY);
    syscall_set_tlb_mod_entry(0, KSEG0 + 0x1000);
    *reinterpret_cast<volatile uint32_t *>(PAGE) = 1;
    printf("fault_write_entry_kernel: survived\n");
    return 0;
}
