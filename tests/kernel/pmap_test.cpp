// Pages, reference counts and the two-level page tables.
#include "abi/errors.h"
#include "kernel/core/pmap.h"
#include "kernel_test_env.h"

struct PmapTest : KernelTest {
    Env *e;
    void SetUp() override {
        KernelTest::SetUp();
        e = make_env();
    }
    Page *fresh_page() {
        Page *pp = nullptr;
        EXPECT_EQ(page_alloc(&pp), 0);
        return pp;
    }
};

TEST_F(PmapTest, AllocatedPagesAreZeroedAndUnreferenced) {
    Page *pp = fresh_page();
    EXPECT_EQ(pp->ref_count, 0);
    memset(page2kva(pp), 0xab, PAGE_SIZE);
    pp->ref_count = 1;
    page_decref(pp);
    Page *again = fresh_page();
    EXPECT_EQ(again, pp); // freed pages are reused first
    auto *bytes = static_cast<uint8_t *>(page2kva(again));
    for (uint32_t i = 0; i < PAGE_SIZE; i++) ASSERT_EQ(bytes[i], 0) << i;
}

// A copy is allocated without being cleared first: every byte must be the
// source's, none left from the page's last holder; without memory, nothing.
TEST_F(PmapTest, AllocatedCopyHoldsTheSourceAndNothingOfItsLastHolder) {
    Page *src = fresh_page();
    auto *from = static_cast<uint8_t *>(page2kva(src));
    for (uint32_t i = 0; i < PAGE_SIZE; i++) from[i] = static_cast<uint8_t>(i * 13 + 5);
    Page *used = fresh_page();
    memset(page2kva(used), 0xab, PAGE_SIZE);
    page_free(used);
    Page *copy = nullptr;
    ASSERT_EQ(page_alloc_copy(src, &copy), 0);
    EXPECT_EQ(copy, used); // the page just freed, so its old bytes were there
    EXPECT_EQ(copy->ref_count, 0);
    EXPECT_EQ(memcmp(page2kva(copy), from, PAGE_SIZE), 0);

    Page *pp;
    while (page_alloc(&pp) == 0) pp->ref_count = 1; // exhaust memory
    copy = nullptr;
    EXPECT_EQ(page_alloc_copy(src, &copy), ERR_NO_MEM);
    EXPECT_EQ(copy, nullptr);
}

// Ending an address space passes empty entries in groups: mappings at the
// first and last entry of a group, alone in their group or table, in the
// directory's last entries below the windows (past its whole groups), and a
// page shared with another space all come back, and only once.
TEST_F(PmapTest, DestroyingAnAddressSpaceReleasesEveryMapping) {
    Env *other = make_env();
    Page *shared = fresh_page();
    ASSERT_EQ(page_insert(other->page_dir, other->asid, shared, 0x00500000, 0), 0);
    Pte *pgdir = nullptr;
    ASSERT_EQ(pgdir_create(&pgdir), 0);
    uint32_t free_before = page_free_count();
    const uint32_t addresses[] = {
        USER_VA_LOW,                                // the lowest user page
        0x0040f000,                                 // the last entry of a group of 16
        0x00410000,                                 // the first entry of the next group
        0x10000000 + (PT_ENTRIES - 1) * PAGE_SIZE,  // the last entry of its table
        0x60000000,                                 // a table alone in its group
        USER_VA_TOP - (PT_ENTRIES + 1) * PAGE_SIZE, // the last of the directory's groups
        0x7f000000,                                 // the first of the directory's tail
        USER_VA_TOP - PAGE_SIZE,                    // the last user page, in the tail
    };
    for (uint32_t va : addresses) ASSERT_EQ(page_insert(pgdir, 0, fresh_page(), va, 0), 0) << va;
    ASSERT_EQ(page_insert(pgdir, 0, shared, 0x00411000, 0), 0);
    ASSERT_EQ(shared->ref_count, 2);
    pgdir_destroy(pgdir, 0);
    EXPECT_EQ(shared->ref_count, 1);
    EXPECT_EQ(page_free_count(), free_before + 1); // the directory's own page
}

TEST_F(PmapTest, InsertThenLookupFindsThePageWithItsPermissions) {
    Page *pp = fresh_page();
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00500000, PTE_DIRTY), 0);
    Pte *pte = nullptr;
    EXPECT_EQ(page_lookup(e->page_dir, 0x00500000, &pte), pp);
    EXPECT_EQ(page_lookup(e->page_dir, 0x00500fff, nullptr), pp); // same page
    EXPECT_EQ(page_lookup(e->page_dir, 0x00501000, nullptr), nullptr);
    ASSERT_NE(pte, nullptr);
    EXPECT_EQ(pte_addr(*pte), page2pa(pp));
    EXPECT_TRUE(*pte & PTE_VALID);
    EXPECT_TRUE(*pte & PTE_DIRTY);
    EXPECT_EQ(pp->ref_count, 1);
}

TEST_F(PmapTest, ReplacingAMappingReleasesTheOldPage) {
    Page *old_page = fresh_page();
    Page *new_page = fresh_page();
    ASSERT_EQ(page_insert(e->page_dir, e->asid, old_page, 0x00500000, 0), 0);
    uint32_t free_before = page_free_count();
    ASSERT_EQ(page_insert(e->page_dir, e->asid, new_page, 0x00500000, 0), 0);
    EXPECT_EQ(old_page->ref_count, 0);
    EXPECT_EQ(page_free_count(), free_before + 1);
    EXPECT_EQ(page_lookup(e->page_dir, 0x00500000, nullptr), new_page);
}

TEST_F(PmapTest, ReinsertingTheSamePageKeepsItAndChangesPermissions) {
    Page *pp = fresh_page();
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00500000, PTE_DIRTY), 0);
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00500000, 0), 0);
    Pte *pte;
    EXPECT_EQ(page_lookup(e->page_dir, 0x00500000, &pte), pp);
    EXPECT_EQ(pp->ref_count, 1);
    EXPECT_FALSE(*pte & PTE_DIRTY);
}

TEST_F(PmapTest, ReferenceCountsFollowTheMappings) {
    Env *other = make_env();
    Page *pp = fresh_page();
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00500000, 0), 0);
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00600000, 0), 0);
    ASSERT_EQ(page_insert(other->page_dir, other->asid, pp, 0x00500000, 0), 0);
    EXPECT_EQ(pp->ref_count, 3);
    page_remove(e->page_dir, e->asid, 0x00600000);
    EXPECT_EQ(pp->ref_count, 2);
    page_remove(e->page_dir, e->asid, 0x00600000); // nothing there any more
    EXPECT_EQ(pp->ref_count, 2);
    env_destroy(other);
    EXPECT_EQ(pp->ref_count, 1);
}

TEST_F(PmapTest, WalkWithoutCreateFindsNoTableInAnEmptyRegion) {
    EXPECT_EQ(pgdir_walk(e->page_dir, 0x10000000), nullptr);
}

TEST_F(PmapTest, InsertReportsOutOfMemoryWhenNoPageTableCanBeHad) {
    Page *keep = fresh_page();
    Page *pp;
    while (page_alloc(&pp) == 0) pp->ref_count = 1; // exhaust memory
    EXPECT_EQ(page_insert(e->page_dir, e->asid, keep, 0x20000000, 0), ERR_NO_MEM);
    EXPECT_EQ(keep->ref_count, 0);
}

TEST_F(PmapTest, AddressSpacesShowTheWindowsReadOnly) {
    Pte *pgdir = e->page_dir;
    // The directory maps itself at USER_PAGE_TABLE, so it appears at USER_PAGE_DIR.
    Pte *self = nullptr;
    ASSERT_EQ(page_lookup(pgdir, USER_PAGE_DIR, &self), pa2page(arch_kva_to_pa(pgdir)));
    EXPECT_FALSE(*self & PTE_DIRTY);
    Pte *env_pte = nullptr;
    ASSERT_EQ(page_lookup(pgdir, USER_ENVS + sizeof(Env), &env_pte),
              pa2page(arch_kva_to_pa(&envs[1])));
    EXPECT_FALSE(*env_pte & PTE_DIRTY);
    Pte *pages_pte = nullptr;
    ASSERT_EQ(page_lookup(pgdir, USER_PAGES, &pages_pte), pa2page(arch_kva_to_pa(pages)));
    EXPECT_FALSE(*pages_pte & PTE_DIRTY);
}

// A page table made for a region shows in the page-table window of that
// address space; a translation the TLB holds for that window address from
// before ("no table") must go. framecount reads the window so: it found no
// table for 0x400000's neighbour region, then the region got one.
TEST_F(PmapTest, MakingAPageTableDropsTheWindowTranslationThatShowsIt) {
    sim_set_curenv(e);
    sim_tlb_refill(USER_PAGE_TABLE + page_number(USER_TEXT) * sizeof(Pte));
    sim_tlb_refill(USER_PAGE_DIR);
    ASSERT_EQ(sim_tlb_stale_entry(), "");
    ASSERT_EQ(page_insert(e->page_dir, e->asid, fresh_page(), USER_VA_LOW, PTE_DIRTY), 0);
    EXPECT_EQ(sim_tlb_stale_entry(), "");
}

TEST_F(PmapTest, MappingDropsTheTranslationOfTheAddress) {
    sim_set_curenv(e);
    sim_tlb_refill(0x00500000); // cached as "not mapped"
    sim_tlb_refill(0x00501000); // its pair
    ASSERT_EQ(page_insert(e->page_dir, e->asid, fresh_page(), 0x00500000, PTE_DIRTY), 0);
    EXPECT_EQ(sim_tlb_stale_entry(), "");
    sim_tlb_refill(0x00501000);
    page_remove(e->page_dir, e->asid, 0x00500000);
    EXPECT_EQ(sim_tlb_stale_entry(), "");
}

// Replacing an entry the caller found (the copy-on-write path) loads the new
// translation itself, for the even or the odd page of a pair, whether the TLB
// held the old one or nothing; the old page is released, and the same page
// with new permissions keeps its count.
TEST_F(PmapTest, ReplacingAnEntryLoadsItsNewTranslation) {
    sim_set_curenv(e);
    for (uint32_t va : {0x00500000u, 0x00501000u}) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << va << (cached ? " cached" : ""));
            sim.tlb.clear();
            Page *old = fresh_page();
            ASSERT_EQ(page_insert(e->page_dir, e->asid, old, va, PTE_COW), 0);
            if (cached) sim_tlb_refill(va);
            Pte *pte = pgdir_walk(e->page_dir, va);
            Page *copy = fresh_page();
            page_replace(e->asid, va, pte, copy, PTE_DIRTY);
            EXPECT_EQ(old->ref_count, 0);
            EXPECT_EQ(copy->ref_count, 1);
            EXPECT_EQ(pte_addr(*pte), page2pa(copy));
            EXPECT_EQ(*pte & (PTE_VALID | PTE_DIRTY | PTE_COW), PTE_VALID | PTE_DIRTY);
            EXPECT_EQ(sim_tlb_stale_entry(), "");
            ASSERT_EQ(sim.tlb.size(), 1u);
            EXPECT_EQ(sim.tlb[0].asid, e->asid);
            EXPECT_EQ(sim.tlb[0].vpn2, va >> (PAGE_SHIFT + 1));
            EXPECT_EQ(sim.tlb[0].lo[(va >> PAGE_SHIFT) & 1], *pte >> 6);

            page_replace(e->asid, va, pte, copy, PTE_DIRTY | PTE_SHARED);
            EXPECT_EQ(copy->ref_count, 1);
            EXPECT_EQ(*pte & (PTE_DIRTY | PTE_SHARED), PTE_DIRTY | PTE_SHARED);
            EXPECT_EQ(sim_tlb_stale_entry(), "");
            page_remove(e->page_dir, e->asid, va);
        }
    }
}

TEST_F(PmapTest, TheTlbModelSeesAStaleTranslation) {
    sim_set_curenv(e);
    Page *pp = fresh_page();
    ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, 0x00500000, PTE_DIRTY), 0);
    sim_tlb_refill(0x00500000);
    *pgdir_walk(e->page_dir, 0x00500000) = 0; // behind the kernel's back
    pp->ref_count = 0;
    EXPECT_NE(sim_tlb_stale_entry(), "");
}

// ref_count is 16 bits: one page mapped at its maximum is refused one more
// mapping, with nothing changed, and stays whole.
TEST_F(PmapTest, ReferenceCountStopsAtItsMaximum) {
    Page *pp = fresh_page();
    memset(page2kva(pp), 0x77, PAGE_SIZE);
    constexpr uint32_t BASE = 0x10000000;
    for (uint32_t i = 0; i < PAGE_REF_MAX; i++)
        ASSERT_EQ(page_insert(e->page_dir, e->asid, pp, BASE + i * PAGE_SIZE, 0), 0) << i;
    ASSERT_EQ(pp->ref_count, PAGE_REF_MAX);

    uint32_t free_pages = page_free_count();
    const uint32_t beyond = 0x20000000; // a region without a page table yet
    EXPECT_EQ(page_insert(e->page_dir, e->asid, pp, beyond, 0), ERR_NO_MEM);
    EXPECT_EQ(pgdir_walk(e->page_dir, beyond), nullptr);
    EXPECT_EQ(page_free_count(), free_pages);
    EXPECT_EQ(pp->ref_count, PAGE_REF_MAX);
    // Mapping it again where it is already mapped adds nothing: allowed.
    EXPECT_EQ(page_insert(e->page_dir, e->asid, pp, BASE, PTE_DIRTY), 0);
    EXPECT_EQ(pp->ref_count, PAGE_REF_MAX);
    // Another page over one of its mappings lowers the count.
    EXPECT_EQ(page_insert(e->page_dir, e->asid, fresh_page(), BASE + PAGE_SIZE, 0), 0);
    EXPECT_EQ(pp->ref_count, PAGE_REF_MAX - 1);
    auto *bytes = static_cast<uint8_t *>(page2kva(pp));
    for (uint32_t i = 0; i < PAGE_SIZE; i++) ASSERT_EQ(bytes[i], 0x77) << i;
}
