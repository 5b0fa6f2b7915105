#include "fs/running.h"

#include "fs/block_cache.h"
#include "fs/platform.h"

namespace {

struct Mark {
    EntryRef entry;
    uint32_t block;
    const uint8_t *page;
};

// One mark per page: a cache page holds one block at a time, so there are
// never more marks than cache slots.
Mark marks[CACHE_BLOCKS];
uint32_t mark_count;

void drop(uint32_t i) {
    marks[i] = marks[--mark_count];
}

// A mark counts while its page still caches its block (a page that nobody
// mapped may have been given to another block since) and someone maps it.
bool counts(const Mark &m) {
    return cache_holds(m.block, m.page) && page_mapped_elsewhere(m.page);
}

} // namespace

void running_reset() {
    mark_count = 0;
}

void running_mark(EntryRef entry, uint32_t block, const uint8_t *page) {
    for (uint32_t i = 0; i < mark_count; i++) {
        if (marks[i].page == page) {
            marks[i] = Mark{entry, block, page};
            return;
        }
    }
    if (mark_count < CACHE_BLOCKS) marks[mark_count++] = Mark{entry, block, page};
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
