// fork on the board, copy-on-write: a blank child from the exofork call, then
// the caller's pages given to the child. Pages mapped read-only or shared
// (PTE_SHARED: descriptors, pipe rings, file blocks) are shared as they are;
// every writable page is mapped PTE_COW without write permission in both, and
// the first store to it, in either, faults into cow_fault, which gives the
// writer a copy of its own.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/framecount.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/malta/reap.h"
#include "lib/runtime/process.h"
#include "lib/runtime/program_image.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"

extern WriteFaultHandler write_fault_handler;
extern "C" void write_fault_entry();

namespace {

constexpr uint32_t FAULT_STACK_PAGE = USER_FAULT_STACK_TOP - PAGE_SIZE;

// The exofork trap made right here rather than through the stub: the child
// starts with the registers of this very trap, and the stack it then finds is
// the copy made afterwards, when the parent has reused the space below this
// frame. A stub's frame would lie there, its saved return address
// overwritten; this function's own frame stays as it was. *sp is the stack
// pointer at the trap: the child's.
int32_t exofork_here(uint32_t *sp) {
    register uint32_t number asm("$4") = SYS_EXOFORK;
    register int32_t result asm("$2");
    uint32_t at_trap;
    asm volatile("move %1, $sp\n\tsyscall" : "=r"(result), "=&r"(at_trap) : "r"(number) : "memory");
    *sp = at_trap;
    return result;
}

// The write-fault handler: runs on the exception stack, which is never
// copy-on-write. Mapping the page writable onto itself asks the kernel for
// the copy: a page only this environment still holds is made writable where
// it is, any other is copied into a fresh page.
void cow_fault(TrapFrame *frame) {
    uint32_t va = page_round_down(frame->cp0_badvaddr);
    Pte pte = page_entry(va);
    if (!(pte & PTE_COW)) {
        _user_panic("lib/runtime/fork", __LINE__,
                    "store to read-only address %08x (pc %08x), not copy-on-write",
                    frame->cp0_badvaddr, frame->cp0_epc);
    }
    Pte perm = ((pte & PTE_USER_SETTABLE) & ~PTE_COW) | PTE_DIRTY;
    if (int32_t r = syscall_mem_map(0, va, 0, va, perm); r < 0) {
        _user_panic("lib/runtime/fork", __LINE__, "copy-on-write of %08x failed: %s", va,
                    error_name(r));
    }
}

// Gives the child a copy of the page at va from byte `from` on, made now (the
// bytes before it are zero).
int32_t copy_page_into(uint32_t child, uint32_t va, Pte perm, uint32_t from) {
    if (int32_t r = syscall_mem_alloc(0, RUNTIME_SCRATCH_VA, PTE_VALID | PTE_DIRTY); r < 0) {
        return r;
    }
    memcpy(reinterpret_cast<void *>(RUNTIME_SCRATCH_VA + from),
           reinterpret_cast<const void *>(va + from), PAGE_SIZE - from);
    int32_t r = syscall_mem_map(0, RUNTIME_SCRATCH_VA, child, va, perm);
    syscall_mem_unmap(0, RUNTIME_SCRATCH_VA);
    return r;
}

// The pages of the stack in use from the child's stack pointer live_sp up
// are copied at once rather than made copy-on-write: fork itself goes on
// writing them, and a copy it could not make for lack of memory would be
// fatal there, where an error can still be returned here. Of the program's
// own stack pages nothing below live_sp is live (no code keeps data below its
// stack pointer), so that part stays zero. (A parameter, not a global: a
// store to a global would fault on its page, copy-on-write since the last
// fork, at every fork.)
int32_t duplicate_page(uint32_t child, uint32_t va, Pte pte, uint32_t live_sp) {
    constexpr uint32_t STACK_LOW = USER_STACK_TOP - PROGRAM_STACK_PAGES * PAGE_SIZE;
    Pte perm = pte & PTE_USER_SETTABLE;
    if ((pte & PTE_SHARED) || !(perm & (PTE_DIRTY | PTE_COW))) {
        return syscall_mem_map(0, va, child, va, perm);
    }
    if (va >= page_round_down(live_sp) && va < USER_STACK_TOP) {
        uint32_t from = va >= STACK_LOW && va < live_sp ? live_sp - va : 0;
        return copy_page_into(child, va, (perm & ~PTE_COW) | PTE_DIRTY, from);
    }
    perm = (perm & ~PTE_DIRTY) | PTE_COW;
    // The child first: until our own entry loses write permission, a store of
    // ours would still land in the page the child now holds too.
    if (int32_t r = syscall_mem_map(0, va, child, va, perm); r < 0) return r;
    if (pte & PTE_DIRTY) return syscall_mem_map(0, va, 0, va, perm);
    return 0;
}

int32_t duplicate_range(uint32_t child, uint32_t low, uint32_t high, uint32_t live_sp) {
    return for_each_mapped_page(low, high, [child, live_sp](uint32_t va, Pte pte) {
        if (va == RUNTIME_SCRATCH_VA || va == FAULT_STACK_PAGE) return 0;
        return duplicate_page(child, va, pte, live_sp);
    });
}

// The child made a holder of the files, then everything but the descriptor
// pages, then those: a pipe's ring is mapped
// into the child before the descriptors that count for it (fd.h). Of the
// descriptors' data area only the slots of open descriptors are walked: a
// closed one holds nothing, though its page table, once made, stays.
int32_t duplicate_address_space(uint32_t child, uint32_t live_sp) {
    constexpr uint32_t FD_DATA_END = fd_data_va(FD_MAX);
    // The file server honours a file id only for its holders: the child
    // becomes one of every file it gets a descriptor of. First, while no page
    // is copy-on-write yet: the requests write the stack below live_sp and
    // the request buffer.
    if (int32_t r = fd_share_files(child, -1); r < 0) return r;
    if (int32_t r = duplicate_range(child, USER_VA_LOW, FD_DATA_VA, live_sp); r < 0) {
        return r;
    }
    for (int32_t fd = 0; fd < FD_MAX; fd++) {
        if (!(page_entry(fd_page_va(fd)) & PTE_VALID)) continue;
        uint32_t data = fd_data_va(fd);
        if (int32_t r = duplicate_range(child, data, data + FD_DATA_SPAN, live_sp); r < 0) {
            return r;
        }
    }
    if (int32_t r = duplicate_range(child, FD_DATA_END, FD_TABLE_VA, live_sp); r < 0) {
        return r;
    }
    if (int32_t r = duplicate_range(child, FD_TABLE_END, USER_VA_TOP, live_sp); r < 0) {
        return r;
    }
    return duplicate_range(child, FD_TABLE_VA, FD_TABLE_END, live_sp);
}

} // namespace

int32_t fork() {
    if (write_fault_handler != cow_fault) {
        if (int32_t r = set_write_fault_handler(cow_fault); r < 0) return r;
    }
    uint32_t child_sp;
    int32_t child = exofork_here(&child_sp);
    if (child <= 0) return child; // 0: we are the child, running on the copy
    auto id = static_cast<uint32_t>(child);
    int32_t r = duplicate_address_space(id, child_sp);
    if (r == 0) r = syscall_mem_alloc(id, FAULT_STACK_PAGE, PTE_VALID | PTE_DIRTY);
    if (r == 0) r = syscall_set_tlb_mod_entry(id, reinterpret_cast<uint32_t>(&write_fault_entry));
    if (r == 0) r = syscall_set_env_status(id, ENV_STATUS_RUNNABLE);
    if (r < 0) {
        reap(id);
        return r;
    }
    return child;
}

int32_t rt::fork() {
    return ::fork();
}
