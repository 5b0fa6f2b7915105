// Every user address the system-call layer touches passes through here.
#include "kernel/user_memory.h"

#include <cstring>

#include "abi/errors.h"
#include "abi/pte.h"
#include "kernel/arch/arch.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"
#include "kernel/core/pmap.h"
#include "kernel/core/sched.h"

// Checks ranges of curenv's address space, then reads or writes them directly through their user
// addresses. Reads ask arch_user_access_ok first; writes go through user_prepare_write, which
// breaks copy-on-write pages before asking it. A refused copy ends curenv in user_memory_fault,
// while try_copy_to_user and user_writable_kva report the refusal to their caller.
void copy_from_user(void *dst, uint32_t src_va, uint32_t len) {
    if (!arch_user_access_ok(src_va, len, false)) user_memory_fault(src_va, false);
    memcpy(dst, reinterpret_cast<const void *>(src_va), len);
}

bool try_copy_to_user(uint32_t dst_va, const void *src, uint32_t len) {
    if (!user_prepare_write(dst_va, len)) return false;
    memcpy(reinterpret_cast<void *>(dst_va), src, len);
    return true;
}

void copy_to_user(uint32_t dst_va, const void *src, uint32_t len) {
    if (!try_copy_to_user(dst_va, src, len)) user_memory_fault(dst_va, true);
}

int32_t break_copy_on_write(uint32_t va) {
    Pte *pte;
    Page *pp = page_lookup(curenv->page_dir, va, &pte);
    if (!pp || (*pte & (PTE_COW | PTE_DIRTY)) != PTE_COW) return 0;
    // PTE_DIRTY replaces PTE_COW and the other user-settable bits carry over, so a second call
    // finds nothing to break.
    return make_own_copy_writable(va, pte, pp, (*pte & PTE_USER_SETTABLE & ~PTE_COW) | PTE_DIRTY);
}

int32_t make_own_copy_writable(uint32_t va, Pte *pte, Page *pp, Pte perm) {
    // A page only the caller holds is owed to no one: it changes in place.
    if (pp->ref_count > 1) {
        // On failure the entry is untouched and still maps the shared page.
        if (int32_t r = page_alloc_copy(pp, &pp); r < 0) return r;
    }
    page_replace(curenv->asid, va, pte, pp, perm);
    return 0;
}

void *user_writable_kva(uint32_t va, uint32_t len) {
    if (va % sizeof(uint32_t) != 0 || len == 0 || !user_buffer_in_range(va, len)) return nullptr;
    // The last byte decides: with 4096-byte pages, offset 4092 takes len 4 but not len 5.
    if (page_round_down(va) != page_round_down(va + len - 1)) return nullptr;
    Pte *pte = pgdir_walk(curenv->page_dir, va);
    if (!pte || (*pte & (PTE_VALID | PTE_DIRTY)) != (PTE_VALID | PTE_DIRTY)) return nullptr;
    return static_cast<char *>(arch_pa_to_kva(pte_addr(*pte))) + va % PAGE_SIZE;
}

bool user_prepare_write(uint32_t va, uint32_t len) {
    if (len == 0) return true;
    uint32_t end = va + len;
    if (end < va || !user_buffer_in_range(va, len)) return false;
    // Rounding down includes a partly covered first page: 8 bytes from 0x401ffc visit 0x401000 and
    // 0x402000.
    for (uint32_t page = page_round_down(va); page < end; page += PAGE_SIZE) {
        if (break_copy_on_write(page) < 0) {
            printk("[%08x] killed: no memory for its copy of a copy-on-write page at %08x\n",
                   curenv->id, page);
            env_end(curenv, EXIT_CODE_FAULT); // schedules another environment
        }
    }
    // Asked last, because a copy-on-write page becomes writable only in the loop; unmapped and
    // plain read-only pages pass through it and are refused here.
    return arch_user_access_ok(va, len, true);
}

// Leaving the user range returns ERR_INVALID, but an unreadable page inside it ends the caller.
int32_t copy_string_from_user(char *dst, uint32_t src_va, uint32_t size) {
    for (uint32_t i = 0; i < size; i++) {
        uint32_t va = src_va + i;
        if (!in_user_range(va)) return ERR_INVALID;
        // One check per page is enough: access is granted page by page.
        if ((i == 0 || va % PAGE_SIZE == 0) && !arch_user_access_ok(va, 1, false))
            user_memory_fault(va, false);
        dst[i] = *reinterpret_cast<const char *>(va);
        // The length leaves out the NUL: "ab" stores three bytes and returns 2.
        if (dst[i] == '\0') return static_cast<int32_t>(i);
    }
    // No NUL within size bytes, or size was 0.
    return ERR_INVALID;
}

void user_memory_fault(uint32_t va, bool write) {
    printk("[%08x] killed: system call %s unmapped user address %08x\n", curenv->id,
           write ? "writes" : "reads", va);
    env_end(curenv, EXIT_CODE_FAULT); // schedules another environment
    schedule(1);
}
