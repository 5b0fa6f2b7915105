// A system call writing into a copy-on-write page of the caller (mapped so by
// hand, as a fork would) gets the caller its own copy first, and so does the
// frame the write-fault path pushes onto a copy-on-write exception stack; a
// system call writing into a page that is read-only without copy-on-write
// ends the caller.
#include <cstdint>
#include <cstring>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/trapframe.h"
#include "lib/framecount.h"
#include "lib/runtime/console.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"

namespace {
constexpr uint32_t ORIGINAL = 0x10000000;
constexpr uint32_t SHARED = 0x10001000;
constexpr uint32_t READ_ONLY = 0x10002000;
constexpr uint32_t STACK_ORIGINAL = 0x10003000;
constexpr uint32_t FAULTING = 0x10004000;
constexpr uint32_t FAULT_STACK = USER_FAULT_STACK_TOP - PAGE_SIZE;

volatile uint32_t write_faults;

void copy_page(TrapFrame *frame) {
    write_faults = write_faults + 1;
    make_private_writable_copy(frame->cp0_badvaddr, 0);
}

const char *at(uint32_t va) {
    return reinterpret_cast<const char *>(va);
}
} // namespace

int main() {
    syscall_mem_alloc(0, ORIGINAL, PTE_VALID | PTE_DIRTY);
    memset(reinterpret_cast<void *>(ORIGINAL), 'x', PAGE_SIZE);
    syscall_mem_map(0, ORIGINAL, 0, SHARED, PTE_VALID | PTE_COW);
    uint32_t shared_before = framecount(SHARED);

    int32_t r = syscall_get_env_dir(0, SHARED);
    Pte pte = page_entry(SHARED);
    printf("cow_syscall_write: get_env_dir %d, framecount %u before, %u and %u after, "
           "writable %d, cow %d, wrote \"%s\", kept %c, original %c\n",
           r, shared_before, framecount(SHARED), framecount(ORIGINAL), (pte & PTE_DIRTY) != 0,
           (pte & PTE_COW) != 0, at(SHARED), at(SHARED)[PAGE_SIZE - 1], at(ORIGINAL)[0]);

    syscall_mem_alloc(0, STACK_ORIGINAL, PTE_VALID | PTE_DIRTY);
    memset(reinterpret_cast<void *>(STACK_ORIGINAL), 's', PAGE_SIZE);
    syscall_mem_map(0, STACK_ORIGINAL, 0, FAULT_STACK, PTE_VALID | PTE_COW);
    set_write_fault_handler(copy_page); // keeps the stack page mapped there
    syscall_mem_alloc(0, FAULTING, PTE_VALID);
    *reinterpret_cast<volatile uint32_t *>(FAULTING) = 7;
    printf("cow_syscall_write: write faults handled %u, exception stack framecount %u, cow %d, "
           "original stack byte %c\n",
           write_faults, framecount(FAULT_STACK), (page_entry(FAULT_STACK) & PTE_COW) != 0,
           at(STACK_ORIGINAL)[PAGE_SIZE - 1]);

    syscall_mem_map(0, ORIGINAL, 0, READ_ONLY, PTE_VALID);
    syscall_get_env_dir(0, READ_ONLY);
    printf("cow_syscall_write: survived a write into a read-only page\n");
    return 0;
}
