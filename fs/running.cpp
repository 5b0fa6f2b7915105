#include "fs/running.h"

#include "fs/block_cache.h"
#include "fs/platform.h"

namespace {

struct Mark {
    EntryRef entry;
    uint32_t block;
    const uint8_t *page;
    uint32_t slot; // the cache slot the page is
};

// One mark per page: a cache page holds one block at a time, so there are
// never more marks than cache slots. Kept together for the scans (an open to
// write asks whether a running program maps the file), and found by slot
// for a map (every block spawn maps), so that marking is one step however
// many marks there are.
Mark marks[CACHE_BLOCKS];
uint32_t mark_count;
uint16_t mark_of_slot[CACHE_BLOCKS]; // 1 + its mark's index; 0: none
static_assert(CACHE_BLOCKS < 0xffff);

void drop(uint32_t i) {
    mark_of_slot[marks[i].slot] = 0;
    marks[i] = marks[--mark_count];
    if (i < mark_count) mark_of_slot[marks[i].slot] = static_cast<uint16_t>(i + 1);
}

// A mark counts while its page still caches its block (a page that nobody
// mapped may have been given to another block since) and someone maps it.
bool counts(const Mark &m) {
    return cache_holds(m.block, m.page) && page_mapped_elsewhere(m.page);
}

} // namespace

void running_reset() {
    mark_count = 0;
    for (uint16_t &m : mark_of_slot) m = 0;
}

void running_mark(EntryRef entry, uint32_t block, const uint8_t *page) {
    uint32_t slot = cache_slot_of(page);
    if (slot >= CACHE_BLOCKS) return; // only cache pages are handed out to run
    if (uint16_t m = mark_of_slot[slot]; m != 0) {
        marks[m - 1] = Mark{entry, block, page, slot};
        return;
    }
    marks[mark_count++] = Mark{entry, block, page, slot};
    mark_of_slot[slot] = static_cast<uint16_t>(mark_count);
}

bool running_maps(EntryRef entry) {
    for (uint32_t i = 0; i < mark_count;) {
        if (!(marks[i].entry == entry)) {
            i++;
        } else if (counts(marks[i])) {
            return true;
        } else {
            drop(i);
        }
    }
    return false;
}

void running_forget(EntryRef entry) {
    for (uint32_t i = 0; i < mark_count;) {
        if (marks[i].entry == entry) {
            drop(i);
        } else {
            i++;
        }
    }
}

void running_moved(EntryRef from, EntryRef to) {
    for (uint32_t i = 0; i < mark_count; i++) {
        if (marks[i].entry == from) marks[i].entry = to;
    }
}
