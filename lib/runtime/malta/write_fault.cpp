// Write faults handled in the program: the kernel copies the faulting frame to
// the top of the write-fault stack and resumes at write_fault_entry, which
// calls write_fault_dispatch on that stack and then resumes the frame itself.
#include "lib/runtime/write_fault.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/process.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

extern "C" void write_fault_entry();

// Read by fork, which hands the same handler to the child.
WriteFaultHandler write_fault_handler = nullptr;

// write_fault_entry reads the frame at these offsets.
static_assert(offsetof(TrapFrame, regs) == 0 && offsetof(TrapFrame, hi) == 33 * 4 &&
              offsetof(TrapFrame, lo) == 34 * 4 && offsetof(TrapFrame, cp0_epc) == 37 * 4);

extern "C" void write_fault_dispatch(TrapFrame *frame) {
    write_fault_handler(frame);
}

int32_t set_write_fault_handler(WriteFaultHandler handler) {
    constexpr uint32_t stack_page = USER_FAULT_STACK_TOP - PAGE_SIZE;
    if (!(page_entry(stack_page) & PTE_VALID)) {
        if (int32_t r = syscall_mem_alloc(0, stack_page, PTE_VALID | PTE_DIRTY); r < 0) return r;
    }
    write_fault_handler = handler;
    return syscall_set_tlb_mod_entry(0, reinterpret_cast<uint32_t>(&write_fault_entry));
}

int32_t make_private_writable_copy(uint32_t va, uint32_t perm) {
    va = page_round_down(va);
    int32_t r = syscall_mem_alloc(0, RUNTIME_SCRATCH_VA, PTE_VALID | PTE_DIRTY);
    if (r < 0) return r;
    memcpy(reinterpret_cast<void *>(RUNTIME_SCRATCH_VA), reinterpret_cast<const void *>(va),
           PAGE_SIZE);
    r = syscall_mem_map(0, RUNTIME_SCRATCH_VA, 0, va, perm | PTE_VALID | PTE_DIRTY);
    syscall_mem_unmap(0, RUNTIME_SCRATCH_VA);
    return r;
}
