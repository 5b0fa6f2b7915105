// Memory-mapping calls: allocate, share and remove pages in an address space
// the caller may act on. Addresses and permission words come from the user.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "kernel/core/env.h"
#include "kernel/core/pmap.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"
#include "kernel/user_perm.h"

int32_t sys_mem_alloc(uint32_t envid, uint32_t va, uint32_t perm) {
    if (!in_user_range(va)) return ERR_INVALID;
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    Page *pp;
    if (int32_t r = page_alloc(&pp); r < 0) return r;
    int32_t r = page_insert(e->page_dir, e->asid, pp, va, user_perm(perm));
    // A page that found no place goes back, so a failed call takes nothing.
    if (r < 0) page_free(pp);
    return r;
}

int32_t sys_mem_map(uint32_t srcid, uint32_t srcva, uint32_t dstid, uint32_t dstva, uint32_t perm) {
    if (!in_user_range(srcva)) return ERR_INVALID;
    if (!in_user_range(dstva)) return ERR_INVALID;
    Env *src;
    if (int32_t r = envid2env(srcid, &src, 1); r < 0) return r;
    Env *dst;
    if (int32_t r = envid2env(dstid, &dst, 1); r < 0) return r;
    Pte *src_pte;
    Page *pp = page_lookup(src->page_dir, srcva, &src_pte);
    if (!pp) return ERR_INVALID;
    Pte dst_perm = user_perm(perm);
    if (!upgrades_access(*src_pte, dst_perm)) {
        return page_insert(dst->page_dir, dst->asid, pp, dstva, dst_perm);
    }
    // One exception: the caller may make its own copy-on-write page writable
    // where it is, which is what the page stands for (the write-fault
    // handler's request): the kernel makes the copy, as for its own writes,
    // so the handler needs no scratch page. The entry found above is the one
    // to change: no second walk.
    bool own_cow = src == curenv && dst == curenv && (*src_pte & PTE_COW) &&
                   page_round_down(srcva) == page_round_down(dstva);
    if (!own_cow) return ERR_INVALID;
    return make_own_copy_writable(dstva, src_pte, pp, dst_perm);
}

int32_t sys_mem_unmap(uint32_t envid, uint32_t va) {
    if (!in_user_range(va)) return ERR_INVALID;
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    page_remove(e->page_dir, e->asid, va);
    return 0;
}
