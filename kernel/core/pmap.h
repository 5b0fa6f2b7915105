// Physical pages and two-level page tables. A page directory is one page of
// 1024 entries; each valid entry holds the physical address of a page table.
#pragma once

#include <cstdint>

#include "abi/page.h"
#include "abi/pte.h"

// The most mappings a page can have (ref_count is 16 bits, as user programs
// read it): the kernel refuses one more.
constexpr uint16_t PAGE_REF_MAX = UINT16_MAX;

extern Page *pages;    // one record per physical page, indexed by page number
extern uint32_t npage; // number of physical pages

// Boot: lays out pages[] and envs[] in physical memory, builds the page tables
// of the read-only windows, and frees every page above them.
void pmap_init();

uint32_t page2pa(const Page *pp);
Page *pa2page(uint32_t pa);
void *page2kva(const Page *pp);

// A zeroed page with ref_count 0, or ERR_NO_MEM. While curenv is limited
// (env_allocation_limited), the last RESERVED_PAGES count as taken: this and
// every allocation below (copies, page tables, directories) stop there.
[[nodiscard]] int32_t page_alloc(Page **out);
// A page with ref_count 0 holding a copy of src's bytes, or ERR_NO_MEM.
[[nodiscard]] int32_t page_alloc_copy(const Page *src, Page **out);
void page_free(Page *pp);   // ref_count must be 0
void page_decref(Page *pp); // frees the page when the count reaches 0
uint32_t page_free_count();

// The entry for va, or null when its region has no page table.
Pte *pgdir_walk(Pte *pgdir, uint32_t va);

// The page mapped at va, or null; *pte_out (when given) gets its entry.
Page *page_lookup(Pte *pgdir, uint32_t va, Pte **pte_out);

// Maps pp at va with perm | PTE_VALID, replacing (and releasing) an old
// mapping, and making the page table when there is none. ERR_NO_MEM, with
// nothing changed, when no page table can be had or when pp's ref_count is
// at PAGE_REF_MAX already (mapping it again where it is mapped is allowed).
[[nodiscard]] int32_t page_insert(Pte *pgdir, uint32_t asid, Page *pp, uint32_t va, Pte perm);

// Maps pp at va in place of the valid entry pte, which the caller's lookup of
// va found, and loads the new translation into the TLB. pp is the
// page mapped there already (a change of permission) or one nobody holds yet
// (its count cannot overflow); the old page is released.
void page_replace(uint32_t asid, uint32_t va, Pte *pte, Page *pp, Pte perm);

// Removes any mapping at va and releases its page.
void page_remove(Pte *pgdir, uint32_t asid, uint32_t va);

// A new address space: an empty user part plus the read-only windows
// (USER_ENVS, USER_PAGES, and the directory mapped onto itself at USER_PAGE_TABLE).
[[nodiscard]] int32_t pgdir_create(Pte **out);

// Releases every user mapping, every page table and the directory itself.
void pgdir_destroy(Pte *pgdir, uint32_t asid);
