// Memory-mapping calls: address bounds, order of checks, permission words the
// user may not set, and sharing that must not grant write access.
#include "abi/pte.h"
#include "syscall_test_support.h"

using SysMemoryTest = SyscallTest;

namespace {
// In the mapping tests VA is normally the source and VA2 the destination, so a zero entry at VA2
// shows that a refused call mapped nothing.
constexpr uint32_t VA = 0x00500000;
constexpr uint32_t VA2 = 0x00600000;
} // namespace

TEST_F(SysMemoryTest, AllocAcceptsExactlyTheUserRange) {
    // The first two rows are the lowest and the highest page that fit; the next two step just
    // outside each edge.
    struct Row {
        uint32_t va;
        int32_t expected;
    } rows[] = {
        {USER_VA_LOW, 0},
        {USER_VA_TOP - PAGE_SIZE, 0},
        {USER_VA_LOW - 1, ERR_INVALID},
        {USER_VA_TOP, ERR_INVALID},
        {0, ERR_INVALID},
        {0xfffff000, ERR_INVALID},
    };
    for (const Row &r : rows) {
        // Taken anew for each row because accepted rows use up pages. It is compared for refused
        // rows alone, since a success may take a page table in addition to the page itself.
        uint32_t free_before = page_free_count();
        EXPECT_EQ(trap(SYS_MEM_ALLOC, 0, r.va, PTE_DIRTY), r.expected) << std::hex << r.va;
        if (r.expected == 0) {
            Page *pp = page_lookup(me->page_dir, r.va, nullptr);
            ASSERT_NE(pp, nullptr) << std::hex << r.va;
            // The mapping holds the sole reference; an extra one left over from the allocation
            // would keep the page from being freed on unmap.
            EXPECT_EQ(pp->ref_count, 1);
        } else {
            EXPECT_EQ(page_free_count(), free_before) << std::hex << r.va;
        }
    }
}

TEST_F(SysMemoryTest, AllocMapsAFreshPageInAChild) {
    ASSERT_EQ(trap(SYS_MEM_ALLOC, child->id, VA, PTE_DIRTY), 0);
    Pte pte = pte_at(child, VA);
    EXPECT_EQ(pte & (PTE_VALID | PTE_DIRTY), PTE_VALID | PTE_DIRTY);
    // The page belongs in the child's address space, so the caller must not gain a mapping at the
    // same address.
    EXPECT_EQ(page_lookup(me->page_dir, VA, nullptr), nullptr);
}

TEST_F(SysMemoryTest, AllocRefusedByTheLookupTakesNoPage) {
    uint32_t free_before = page_free_count();
    EXPECT_EQ(trap(SYS_MEM_ALLOC, stranger->id, VA, PTE_DIRTY), ERR_BAD_ENV);
    EXPECT_EQ(page_free_count(), free_before);
    EXPECT_EQ(pte_at(stranger, VA), 0u);
}

TEST_F(SysMemoryTest, AllocThatCannotMapGivesItsPageBack) {
    // Leave one free page: the new page takes it, and the page table the
    // mapping needs cannot be had.
    std::vector<Page *> hoard;
    Page *pp;
    while (page_free_count() > 1 && page_alloc(&pp) == 0) hoard.push_back(pp);
    // Exactly one page has to be left. With none, the call would fail at its first allocation and
    // the path that gives the page back would not run.
    ASSERT_EQ(page_free_count(), 1u);
    EXPECT_EQ(trap(SYS_MEM_ALLOC, 0, VA, PTE_DIRTY), ERR_NO_MEM);
    // Back at 1 means the page taken for the mapping was returned after the page table could not
    // be allocated.
    EXPECT_EQ(page_free_count(), 1u);
    EXPECT_EQ(pte_at(me, VA), 0u);
}

// Only PTE_USER_SETTABLE bits survive; the kernel sets validity and caching.
TEST_F(SysMemoryTest, KernelOnlyPermissionBitsAreStripped) {
    // Sets all 32 bits, so the request includes PTE_GLOBAL and a fully set cache field.
    constexpr uint32_t asked = 0xffffffff;
    ASSERT_EQ(trap(SYS_MEM_ALLOC, 0, VA, asked), 0);
    Pte alloc_pte = pte_at(me, VA);
    EXPECT_EQ(alloc_pte & PTE_GLOBAL, 0u);
    EXPECT_EQ(alloc_pte & (PTE_SOFT_MASK | PTE_DIRTY), PTE_SOFT_MASK | PTE_DIRTY);
    // The asked cache bits are replaced, not merged: the entry must read PTE_C_CACHED although
    // each bit of the field was requested.
    EXPECT_EQ(alloc_pte & PTE_CACHE_MASK, PTE_C_CACHED);

    // Mapping takes a permission word from the user too, so it needs the same filter. The
    // forbidden bit is dropped silently and the call still returns 0.
    ASSERT_EQ(trap(SYS_MEM_MAP, 0, VA, 0, VA2, PTE_GLOBAL | PTE_DIRTY), 0);
    EXPECT_EQ(pte_at(me, VA2) & (PTE_GLOBAL | PTE_DIRTY), PTE_DIRTY);
}

TEST_F(SysMemoryTest, MapSharesThePageWithThePermissionFromTheStack) {
    Page *pp = map_new_page(me, VA, PTE_DIRTY);
    // The permission is argument 5: the word at the caller's stack pointer + 20.
    ASSERT_EQ(trap(SYS_MEM_MAP, 0, VA, child->id, VA2, PTE_DIRTY | PTE_SHARED), 0);
    EXPECT_EQ(page_lookup(child->page_dir, VA2, nullptr), pp);
    // One reference for each of the two mappings.
    EXPECT_EQ(pp->ref_count, 2);
    // PTE_COW is in the mask although it was not asked for, so that an entry carrying it by
    // mistake fails the comparison.
    EXPECT_EQ(pte_at(child, VA2) & (PTE_DIRTY | PTE_SHARED | PTE_COW), PTE_DIRTY | PTE_SHARED);
}

TEST_F(SysMemoryTest, MapChecksInOrderAndChangesNothingWhenRefused) {
    map_new_page(me, VA, PTE_DIRTY);
    const uint32_t bad_id = stranger->id;
    struct Row {
        const char *what;
        uint32_t srcid, srcva, dstid, dstva;
        int32_t expected;
    } rows[] = {
        {"source va below the range", 0, USER_VA_LOW - 1, 0, VA2, ERR_INVALID},
        {"source va at the top", 0, USER_VA_TOP, 0, VA2, ERR_INVALID},
        // Address tests come before any lookup: the bad ids are not reported.
        {"destination va out of range", bad_id, VA, bad_id, USER_VA_TOP, ERR_INVALID},
        {"source refused", bad_id, VA, 0, VA2, ERR_BAD_ENV},
        {"destination refused", 0, VA, bad_id, VA2, ERR_BAD_ENV},
        {"nothing mapped at the source", 0, VA + PAGE_SIZE, child->id, VA2, ERR_INVALID},
    };
    for (const Row &r : rows) {
        auto me_before = bytes_of(*me);
        auto child_before = bytes_of(*child);
        EXPECT_EQ(trap(SYS_MEM_MAP, r.srcid, r.srcva, r.dstid, r.dstva, PTE_DIRTY), r.expected)
            << r.what;
        // Page table entries lie outside the Env record, so the byte comparison below would not
        // notice a new mapping; they are checked separately.
        EXPECT_EQ(pte_at(me, VA2), 0u) << r.what;
        EXPECT_EQ(pte_at(child, VA2), 0u) << r.what;
        EXPECT_EQ(bytes_of(*me), me_before) << r.what;
        EXPECT_EQ(bytes_of(*child), child_before) << r.what;
    }
}

TEST_F(SysMemoryTest, MapAcceptsTheEdgesOfTheUserRange) {
    map_new_page(me, USER_VA_LOW, PTE_DIRTY);
    // Both edges in one call: the lowest page as the source and the last whole page below
    // USER_VA_TOP as the destination, both in the caller.
    EXPECT_EQ(trap(SYS_MEM_MAP, 0, USER_VA_LOW, 0, USER_VA_TOP - PAGE_SIZE, PTE_DIRTY), 0);
    EXPECT_NE(pte_at(me, USER_VA_TOP - PAGE_SIZE), 0u);
}

// A page the source cannot write may not become writable elsewhere.
TEST_F(SysMemoryTest, MapNeverGrantsWriteAccessTheSourceLacks) {
    // The rows follow one rule: PTE_DIRTY may be asked for only if the source has it, and adding
    // PTE_COW to the request does not help. The destination is a child here; a caller's own
    // copy-on-write page at its own address is treated differently and has its own test below.
    struct Row {
        const char *what;
        Pte source;
        Pte asked;
        int32_t expected;
    } rows[] = {
        {"read-only to writable", 0, PTE_DIRTY, ERR_INVALID},
        {"copy-on-write to writable", PTE_COW, PTE_DIRTY, ERR_INVALID},
        {"copy-on-write to writable copy-on-write", PTE_COW, PTE_DIRTY | PTE_COW, ERR_INVALID},
        {"copy-on-write stays copy-on-write", PTE_COW, PTE_COW, 0},
        {"read-only stays read-only", 0, 0, 0},
        {"writable to read-only", PTE_DIRTY, 0, 0},
        {"writable to copy-on-write", PTE_DIRTY, PTE_COW, 0},
        {"writable to writable", PTE_DIRTY, PTE_DIRTY, 0},
    };
    for (const Row &r : rows) {
        Page *pp = map_new_page(me, VA, r.source);
        EXPECT_EQ(trap(SYS_MEM_MAP, 0, VA, child->id, VA2, r.asked), r.expected) << r.what;
        if (r.expected == 0) {
            EXPECT_EQ(page_lookup(child->page_dir, VA2, nullptr), pp) << r.what;
            // `asked` holds no bits outside this mask, so the masked entry can be compared with it
            // directly.
            EXPECT_EQ(pte_at(child, VA2) & (PTE_DIRTY | PTE_COW), r.asked) << r.what;
        } else {
            EXPECT_EQ(pte_at(child, VA2), 0u) << r.what;
            EXPECT_EQ(pp->ref_count, 1) << r.what;
        }
        // Also runs after refused rows, where VA2 was not mapped, so page_remove must accept an
        // empty entry. Clearing both addresses lets the next row start from a fresh page with its
        // own source permission.
        page_remove(child->page_dir, child->asid, VA2);
        page_remove(me->page_dir, me->asid, VA);
    }
}

// The fork pattern: a writable page remapped onto itself copy-on-write.
TEST_F(SysMemoryTest, MapOntoItselfChangesOnlyThePermission) {
    Page *pp = map_new_page(me, VA, PTE_DIRTY);
    ASSERT_EQ(trap(SYS_MEM_MAP, 0, VA, 0, VA, PTE_COW), 0);
    EXPECT_EQ(page_lookup(me->page_dir, VA, nullptr), pp);
    // The old and the new mapping are the same page, so the count must end where it began.
    // Dropping the old reference before taking the new one would bring it to 0 and free a page
    // still in use.
    EXPECT_EQ(pp->ref_count, 1);
    EXPECT_EQ(pte_at(me, VA) & (PTE_DIRTY | PTE_COW), PTE_COW);
}

// The write-fault handler's request: the caller's own copy-on-write page made
// writable at its address. A page nobody else holds becomes writable in
// place; a shared one is replaced by a copy, the other holders keeping theirs.
TEST_F(SysMemoryTest, OwnCopyOnWritePageBecomesWritableWhereItIs) {
    enum class Outcome { IN_PLACE, COPIED, REFUSED };
    struct Row {
        const char *what;
        bool child_holds_it; // a second reference
        bool into_child;
        // VA + 12 lies in the same page as VA, so it must be treated as the same place and not as
        // another address.
        uint32_t dstva;
        Outcome outcome;
    } rows[] = {
        {"sole holder, same address", false, false, VA, Outcome::IN_PLACE},
        {"sole holder, same page, other offset", false, false, VA + 12, Outcome::IN_PLACE},
        {"shared with a child", true, false, VA, Outcome::COPIED},
        {"shared, same page, other offset", true, false, VA + 12, Outcome::COPIED},
        {"sole holder, other address", false, false, VA2, Outcome::REFUSED},
        {"shared, other address", true, false, VA2, Outcome::REFUSED},
        {"sole holder, into a child", false, true, VA, Outcome::REFUSED},
    };
    for (const Row &r : rows) {
        Page *pp = map_new_page(me, VA, PTE_COW);
        auto *bytes = static_cast<uint8_t *>(page2kva(pp));
        // Gives bytes 1, 8, 15 and so on, wrapping modulo 256: i = 36 gives 253 and i = 37 gives
        // 4. A copy that was left zeroed or cut short would not match.
        for (uint32_t i = 0; i < PAGE_SIZE; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        if (r.child_holds_it) {
            // Raises the count to 2, which is what makes the kernel copy the page instead of
            // changing it in place.
            ASSERT_EQ(page_insert(child->page_dir, child->asid, pp, VA, PTE_COW), 0);
        }
        uint32_t dstid = r.into_child ? child->id : 0;
        // Counted after the child's mapping is made, since that may itself take a page for a page
        // table.
        uint32_t free_before = page_free_count();
        int32_t expected = r.outcome == Outcome::REFUSED ? ERR_INVALID : 0;
        EXPECT_EQ(trap(SYS_MEM_MAP, 0, VA, dstid, r.dstva, PTE_DIRTY), expected) << r.what;
        Page *mine = page_lookup(me->page_dir, VA, nullptr);
        switch (r.outcome) {
        case Outcome::IN_PLACE:
            EXPECT_EQ(mine, pp) << r.what;
            EXPECT_EQ(pp->ref_count, 1) << r.what;
            EXPECT_EQ(pte_at(me, VA) & (PTE_DIRTY | PTE_COW), PTE_DIRTY) << r.what;
            break;
        case Outcome::COPIED:
            ASSERT_NE(mine, pp) << r.what;
            // `bytes` still points into the original page, so this compares the copy with its
            // source.
            EXPECT_EQ(memcmp(page2kva(mine), bytes, PAGE_SIZE), 0) << r.what;
            EXPECT_EQ(mine->ref_count, 1) << r.what;
            // The caller's reference moved to the copy; the one left is the child's.
            EXPECT_EQ(pp->ref_count, 1) << r.what;
            // Exactly one page is used, for the copy; the caller already has the page table that
            // covers VA.
            EXPECT_EQ(page_free_count(), free_before - 1) << r.what;
            EXPECT_EQ(pte_at(me, VA) & (PTE_DIRTY | PTE_COW), PTE_DIRTY) << r.what;
            EXPECT_EQ(page_lookup(child->page_dir, VA, nullptr), pp) << r.what;
            EXPECT_EQ(pte_at(child, VA) & (PTE_DIRTY | PTE_COW), PTE_COW) << r.what;
            break;
        case Outcome::REFUSED:
            EXPECT_EQ(mine, pp) << r.what;
            EXPECT_EQ(page_free_count(), free_before) << r.what;
            EXPECT_EQ(pte_at(me, VA) & (PTE_DIRTY | PTE_COW), PTE_COW) << r.what;
            EXPECT_EQ(pte_at(me, VA2), 0u) << r.what;
            // When the destination was the child, it had nothing at VA before the call and must
            // have nothing after it.
            EXPECT_EQ(page_lookup(child->page_dir, VA, nullptr), r.child_holds_it ? pp : nullptr)
                << r.what;
            break;
        }
        page_remove(child->page_dir, child->asid, VA);
        page_remove(me->page_dir, me->asid, VA);
    }
}

// A copy that finds no free page fails and leaves the mapping as it was.
TEST_F(SysMemoryTest, OwnCopyOnWriteCopyWithoutMemoryChangesNothing) {
    Page *pp = map_new_page(me, VA, PTE_COW);
    // The second holder forces the copy path. A sole holder would be changed in place and need no
    // free page.
    ASSERT_EQ(page_insert(child->page_dir, child->asid, pp, VA, PTE_COW), 0);
    std::vector<Page *> hoard;
    Page *taken;
    while (page_alloc(&taken) == 0) hoard.push_back(taken);
    // The new page must be obtained before the old mapping is touched, or this failure would leave
    // the caller without its page.
    EXPECT_EQ(trap(SYS_MEM_MAP, 0, VA, 0, VA, PTE_DIRTY), ERR_NO_MEM);
    EXPECT_EQ(page_lookup(me->page_dir, VA, nullptr), pp);
    EXPECT_EQ(pte_at(me, VA) & (PTE_DIRTY | PTE_COW), PTE_COW);
    EXPECT_EQ(pp->ref_count, 2);
}

TEST_F(SysMemoryTest, UnmapRemovesTheMappingAndItsReference) {
    Page *pp = map_new_page(me, VA, PTE_DIRTY);
    ASSERT_EQ(page_insert(child->page_dir, child->asid, pp, VA, PTE_DIRTY), 0);
    ASSERT_EQ(pp->ref_count, 2);
    EXPECT_EQ(trap(SYS_MEM_UNMAP, child->id, VA), 0);
    EXPECT_EQ(page_lookup(child->page_dir, VA, nullptr), nullptr);
    // The caller maps the same page at the same address in its own space, and that mapping keeps
    // the remaining reference.
    EXPECT_EQ(pp->ref_count, 1);
}

TEST_F(SysMemoryTest, UnmapCases) {
    // Stays mapped through the rows, so each can check that neither a refusal nor an unmap of
    // another address disturbed it. Unmapping an address with nothing there counts as success.
    map_new_page(me, VA, PTE_DIRTY);
    struct Row {
        const char *what;
        uint32_t envid, va;
        int32_t expected;
    } rows[] = {
        {"nothing mapped there", 0, VA2, 0},
        {"below the range", 0, USER_VA_LOW - 1, ERR_INVALID},
        {"at the top", 0, USER_VA_TOP, ERR_INVALID},
        {"refused environment", stranger->id, VA, ERR_BAD_ENV},
        {"refused environment, bad address first", stranger->id, USER_VA_TOP, ERR_INVALID},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(trap(SYS_MEM_UNMAP, r.envid, r.va), r.expected) << r.what;
        EXPECT_NE(pte_at(me, VA), 0u) << r.what;
    }
}

// Every call that maps an existing page passes the count limit's refusal back,
// changing nothing.
TEST_F(SysMemoryTest, MappingsPastTheReferenceCountLimitAreRefused) {
    Page *pp = map_new_page(me, VA, PTE_DIRTY);
    // Set by hand: one real mapping plus 65534 gives 65535. One more in a 16-bit count would wrap
    // to 0, and the page could be freed while still mapped.
    pp->ref_count = PAGE_REF_MAX; // as after 65534 more mappings
    EXPECT_EQ(trap(SYS_MEM_MAP, 0, VA, child->id, VA2, PTE_DIRTY), ERR_NO_MEM);
    EXPECT_EQ(pte_at(child, VA2), 0u);
    EXPECT_EQ(pp->ref_count, PAGE_REF_MAX);

    // A message's page: the value is delivered, the page is not.
    sim_set_curenv(child);
    child->status = ENV_STATUS_RUNNABLE;
    // The child has to be on the run queue before it enters the receive call, because waiting
    // takes it off.
    env_queue_append(&env_sched_list, child);
    sim_trap(trap_frame(SYS_IPC_RECV, VA2));
    // The sender is whichever environment is current, so `me` must be put back before the send.
    sim_set_curenv(me);
    // The sender gets an error although the receiver has been woken with the value. Sending again
    // would not repair this: the child is no longer receiving.
    EXPECT_EQ(trap(SYS_IPC_TRY_SEND, child->id, 42, VA, PTE_DIRTY), ERR_NO_MEM);
    EXPECT_EQ(child->ipc_value, 42u);
    EXPECT_EQ(pte_at(child, VA2), 0u);
    EXPECT_EQ(pp->ref_count, PAGE_REF_MAX);
}
