// The kernel's record of one physical page, visible read-only to user programs
// at USER_PAGES, indexed by physical page number.
#pragma once

#include <cstddef>
#include <cstdint>

struct Page;

struct PageLink { // free-list links, owned by the page allocator
    Page *next;
    Page **prev_next;
};

struct Page {
    PageLink link;
    uint16_t ref_count; // number of mappings of this page
    uint16_t reserved;
};

static_assert(sizeof(Page) == 12);
static_assert(offsetof(Page, ref_count) == 8);
