// Physical page allocator and page tables.
#include "kernel/core/pmap.h"

#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "kernel/arch/arch.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"

Page *pages;
uint32_t npage;

namespace {

Page *free_list; // pages with ref_count 0, lowest address first
uint32_t free_count;
uint32_t boot_next_pa; // boot-time allocation cursor, before the free list exists

// Page tables of the two windows every address space shares read-only.
Pte *envs_window_table;
Pte *pages_window_table;

constexpr uint32_t round_up(uint32_t x, uint32_t a) {
    return (x + a - 1) & ~(a - 1);
}

// Boot-time memory: zeroed, page aligned, never freed.
void *boot_alloc(uint32_t bytes) {
    uint32_t pa = round_up(boot_next_pa, PAGE_SIZE);
    uint32_t end = pa + round_up(bytes, PAGE_SIZE);
    if (end > arch_physical_memory().end_pa) panic("out of memory at boot (%u bytes)", bytes);
    boot_next_pa = end;
    void *kva = arch_pa_to_kva(pa);
    memset(kva, 0, end - pa);
    return kva;
}

// A window table maps [kva, kva + bytes) read-only, from the start of its
// region. Every address space sees the same pages there, so their TLB entries
// are global: one entry serves every environment.
Pte *build_window_table(const void *kva, uint32_t bytes) {
    auto *table = static_cast<Pte *>(boot_alloc(PAGE_SIZE));
    uint32_t pa = arch_kva_to_pa(kva);
    for (uint32_t off = 0; off < bytes; off += PAGE_SIZE)
        table[off / PAGE_SIZE] = (pa + off) | PTE_VALID | PTE_C_CACHED | PTE_GLOBAL;
    return table;
}

void free_list_push(Page *pp) {
    pp->link.next = free_list;
    if (free_list) free_list->link.prev_next = &pp->link.next;
    free_list = pp;
    pp->link.prev_next = &free_list;
    free_count++;
}

// Whether the reserve is closed to this allocation; apart, since it is asked
// only once memory runs low, so that the common path stays short.
[[gnu::noinline, gnu::cold]] bool reserve_closed() {
    return env_allocation_limited();
}

// Every page allocation comes here: the last RESERVED_PAGES are not for
// environments deep below the boot programs (env_allocation_limited).
// Inlined into each allocation: a call would cost every page more.
[[gnu::always_inline]] inline Page *free_list_pop() {
    if (free_count <= RESERVED_PAGES && reserve_closed()) return nullptr;
    Page *pp = free_list;
    if (!pp) return nullptr;
    free_list = pp->link.next;
    if (free_list) free_list->link.prev_next = &free_list;
    pp->link = {nullptr, nullptr};
    free_count--;
    return pp;
}

Pte *pgdir_table(Pte pde) {
    return static_cast<Pte *>(arch_pa_to_kva(pte_addr(pde)));
}

// The kernel picks the cache attribute; the caller the remaining flag bits.
Pte make_pte(const Page *pp, Pte perm) {
    return page2pa(pp) | (perm & (PAGE_SIZE - 1) & ~PTE_CACHE_MASK) | PTE_C_CACHED | PTE_VALID;
}

} // namespace

void pmap_init() {
    PhysicalMemory mem = arch_physical_memory();
    npage = mem.end_pa / PAGE_SIZE;
    boot_next_pa = mem.first_free_pa;
    free_list = nullptr;
    free_count = 0;

    pages = static_cast<Page *>(boot_alloc(npage * sizeof(Page)));
    envs = static_cast<Env *>(boot_alloc(NENV * sizeof(Env)));
    envs_window_table = build_window_table(envs, NENV * sizeof(Env));
    pages_window_table = build_window_table(pages, npage * sizeof(Page));

    // Pages below the boot allocations belong to the kernel for good.
    uint32_t first_free = page_number(round_up(boot_next_pa, PAGE_SIZE));
    for (uint32_t i = 0; i < first_free; i++) pages[i].ref_count = 1;
    for (uint32_t i = npage; i-- > first_free;) free_list_push(&pages[i]);
}

uint32_t page2pa(const Page *pp) {
    return static_cast<uint32_t>(pp - pages) << PAGE_SHIFT;
}

Page *pa2page(uint32_t pa) {
    if (page_number(pa) >= npage) panic("pa2page: physical address %08x out of range", pa);
    return &pages[page_number(pa)];
}

void *page2kva(const Page *pp) {
    return arch_pa_to_kva(page2pa(pp));
}

int32_t page_alloc(Page **out) {
    Page *pp = free_list_pop();
    if (!pp) return ERR_NO_MEM;
    arch_page_zero(page2kva(pp));
    *out = pp;
    return 0;
}

int32_t page_alloc_copy(const Page *src, Page **out) {
    // No clearing first: the copy writes every byte before the page can be
    // mapped anywhere, so nothing of its last holder can show through.
    Page *pp = free_list_pop();
    if (!pp) return ERR_NO_MEM;
    arch_page_copy(page2kva(pp), page2kva(src));
    *out = pp;
    return 0;
}

void page_free(Page *pp) {
    if (pp->ref_count != 0) panic("page_free: page %08x still referenced", page2pa(pp));
    free_list_push(pp);
}

void page_decref(Page *pp) {
    if (pp->ref_count == 0) panic("page_decref: page %08x has no references", page2pa(pp));
    if (--pp->ref_count == 0) page_free(pp);
}

uint32_t page_free_count() {
    return free_count;
}

Pte *pgdir_walk(Pte *pgdir, uint32_t va) {
    Pte pde = pgdir[pdx(va)];
    return (pde & PTE_VALID) ? &pgdir_table(pde)[ptx(va)] : nullptr;
}

namespace {

// The entry for va, making its page table when there is none yet.
int32_t pgdir_walk_create(Pte *pgdir, uint32_t asid, uint32_t va, Pte **out) {
    Pte *pde = &pgdir[pdx(va)];
    if (!(*pde & PTE_VALID)) {
        Page *pp;
        if (int32_t r = page_alloc(&pp); r < 0) return r;
        pp->ref_count = 1;
        *pde = page2pa(pp) | PTE_VALID | PTE_C_CACHED;
        // The directory entry shows in the page-table window, where the TLB
        // may hold it from before as "no table".
        arch_tlb_invalidate(asid, USER_PAGE_TABLE + (pdx(va) << PAGE_SHIFT));
    }
    *out = &pgdir_table(*pde)[ptx(va)];
    return 0;
}

} // namespace

Page *page_lookup(Pte *pgdir, uint32_t va, Pte **pte_out) {
    Pte *pte = pgdir_walk(pgdir, va);
    if (!pte || !(*pte & PTE_VALID)) return nullptr;
    if (pte_out) *pte_out = pte;
    return pa2page(pte_addr(*pte));
}

int32_t page_insert(Pte *pgdir, uint32_t asid, Page *pp, uint32_t va, Pte perm) {
    Pte entry = make_pte(pp, perm);
    Pte *pte = pgdir_walk(pgdir, va);
    // The same page with the same rights again (a client's request buffer,
    // sent request after request): the TLB can hold only this translation.
    if (pte && *pte == entry) return 0;
    bool remapping = pte && (*pte & PTE_VALID) && pte_addr(*pte) == page2pa(pp);
    // The count is 16 bits wide, as user programs read it: a mapping that
    // would take it past its maximum is refused before anything changes.
    if (!remapping && pp->ref_count == PAGE_REF_MAX) return ERR_NO_MEM;
    if (!pte) {
        if (int32_t r = pgdir_walk_create(pgdir, asid, va, &pte); r < 0) return r;
    }
    if (!remapping) {
        pp->ref_count++;
        if (*pte & PTE_VALID) page_decref(pa2page(pte_addr(*pte)));
    }
    *pte = entry;
    // The TLB may hold this address from before, even as "not mapped"; the
    // page is mostly used at once (a message read, a fresh page written), so
    // its translation is loaded in place of the old one.
    arch_tlb_update(asid, va, pte);
    return 0;
}

void page_replace(uint32_t asid, uint32_t va, Pte *pte, Page *pp, Pte perm) {
    Page *old = pa2page(pte_addr(*pte));
    if (pp != old) {
        pp->ref_count++;
        page_decref(old);
    }
    *pte = make_pte(pp, perm);
    // The old translation may be in the TLB; the new one is about to be used.
    arch_tlb_update(asid, va, pte);
}

void page_remove(Pte *pgdir, uint32_t asid, uint32_t va) {
    Pte *pte;
    Page *pp = page_lookup(pgdir, va, &pte);
    if (!pp) return;
    *pte = 0;
    page_decref(pp);
    arch_tlb_invalidate(asid, va);
}

int32_t pgdir_create(Pte **out) {
    Page *pp;
    if (int32_t r = page_alloc(&pp); r < 0) return r;
    pp->ref_count = 1;
    auto *pgdir = static_cast<Pte *>(page2kva(pp));
    pgdir[pdx(USER_ENVS)] = arch_kva_to_pa(envs_window_table) | PTE_VALID | PTE_C_CACHED;
    pgdir[pdx(USER_PAGES)] = arch_kva_to_pa(pages_window_table) | PTE_VALID | PTE_C_CACHED;
    // The directory serves as the page table of the USER_PAGE_TABLE region, so
    // every table of this address space shows up there, read-only.
    pgdir[pdx(USER_PAGE_TABLE)] = page2pa(pp) | PTE_VALID | PTE_C_CACHED;
    *out = pgdir;
    return 0;
}

namespace {

// Address spaces are sparse: empty entries are passed sixteen at a time, with
// one test of their union, before the valid ones of a group are taken one by
// one. Clears each valid entry of entries[0, count), lowest first, and hands
// its page to release.
template <typename Release>
void clear_valid_entries(Pte *entries, uint32_t count, Release release) {
    constexpr uint32_t GROUP = 16;
    uint32_t i = 0;
    for (; i + GROUP <= count; i += GROUP) {
        Pte any = 0;
#pragma GCC unroll 16
        for (uint32_t k = i; k < i + GROUP; k++) any |= entries[k];
        if (any == 0) continue;
        for (uint32_t k = i; k < i + GROUP; k++) {
            if (!(entries[k] & PTE_VALID)) continue;
            Pte e = entries[k];
            entries[k] = 0;
            release(e);
        }
    }
    for (; i < count; i++) {
        if (!(entries[i] & PTE_VALID)) continue;
        Pte e = entries[i];
        entries[i] = 0;
        release(e);
    }
}

} // namespace

void pgdir_destroy(Pte *pgdir, uint32_t) {
    // Lowest address first (the user runtime relies on the order), without a
    // TLB invalidation per page: the caller flushes the whole address-space id.
    clear_valid_entries(pgdir, pdx(USER_VA_TOP), [](Pte pde) {
        clear_valid_entries(pgdir_table(pde), PT_ENTRIES,
                            [](Pte pte) { page_decref(pa2page(pte_addr(pte))); });
        page_decref(pa2page(pte_addr(pde)));
    });
    page_decref(pa2page(arch_kva_to_pa(pgdir)));
}
