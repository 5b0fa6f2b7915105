// fork on the board: a blank child from the exofork call, then the caller's
// user pages walked through its own page tables and given to the child, the
// read-only and shared ones shared, the other writable ones copied.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/process.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"

extern WriteFaultHandler write_fault_handler;
extern "C" void write_fault_entry();

namespace {

// The exofork trap made right here rather than through the stub: the child
// starts with the registers of this very trap, and the stack it then finds is
// the copy made afterwards, when the parent has reused the space below this
// frame. A stub's frame would lie there, its saved return address
// overwritten; this function's own frame stays as it was.
int32_t exofork_here() {
    register uint32_t number asm("$4") = SYS_EXOFORK;
    register int32_t result asm("$2");
    asm volatile("syscall" : "=r"(result) : "r"(number) : "memory");
    return result;
}

int32_t copy_page_into(uint32_t child, uint32_t va, Pte perm) {
    if (int32_t r = syscall_mem_alloc(0, RUNTIME_SCRATCH_VA, PTE_VALID | PTE_DIRTY); r < 0) {
        return r;
    }
    memcpy(reinterpret_cast<void *>(RUNTIME_SCRATCH_VA), reinterpret_cast<const void *>(va),
           PAGE_SIZE);
    int32_t r = syscall_mem_map(0, RUNTIME_SCRATCH_VA, child, va, perm);
    syscall_mem_unmap(0, RUNTIME_SCRATCH_VA);
    return r;
}

int32_t duplicate_page(uint32_t child, uint32_t va, Pte pte) {
    Pte perm = pte & PTE_USER_SETTABLE;
    if ((pte & PTE_DIRTY) && !(pte & PTE_SHARED)) return copy_page_into(child, va, perm);
    return syscall_mem_map(0, va, child, va, perm);
}

int32_t duplicate_address_space(uint32_t child) {
    for (uint32_t region = pdx(USER_VA_LOW); region <= pdx(USER_VA_TOP - 1); region++) {
        uint32_t region_va = region << PDE_SHIFT;
        if (!(directory_entry(region_va) & PTE_VALID)) continue;
        for (uint32_t i = 0; i < PT_ENTRIES; i++) {
            uint32_t va = region_va + (i << PAGE_SHIFT);
            if (!in_user_range(va) || va == RUNTIME_SCRATCH_VA) continue;
            Pte pte = page_entry(va);
            if (!(pte & PTE_VALID)) continue;
            if (int32_t r = duplicate_page(child, va, pte); r < 0) return r;
        }
    }
    return 0;
}

} // namespace

int32_t fork() {
    int32_t child = exofork_here();
    if (child <= 0) return child; // 0: we are the child, running on the copy
    auto id = static_cast<uint32_t>(child);
    int32_t r = duplicate_address_space(id);
    if (r == 0 && write_fault_handler != nullptr) {
        r = syscall_set_tlb_mod_entry(id, reinterpret_cast<uint32_t>(&write_fault_entry));
    }
    if (r == 0) r = syscall_set_env_status(id, ENV_STATUS_RUNNABLE);
    if (r < 0) {
        syscall_env_destroy(id);
        return r;
    }
    return child;
}
