#include "fs/block_cache.h"

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/disk.h"
#include "fs/platform.h"
#include <cstring>

namespace {

constexpr uint32_t HASH_BUCKETS = 256;
constexpr int32_t NONE = -1;

struct Slot {
    uint8_t *page; // kept: a hit is then a hash lookup and nothing else
    uint32_t block;
    uint32_t last_use; // clock of the last cache_get
    int32_t next;      // hash chain
    bool valid;
    bool dirty;
};

Slot slots[CACHE_BLOCKS];
int32_t buckets[HASH_BUCKETS];
uint32_t dirty_slots[CACHE_BLOCKS]; // slot numbers, in the order they became dirty
uint32_t dirty_count;
uint32_t clock;

uint32_t bucket_of(uint32_t block) {
    return block % HASH_BUCKETS;
}

int32_t find(uint32_t block) {
    for (int32_t i = buckets[bucket_of(block)]; i != NONE; i = slots[i].next) {
        if (slots[i].block == block) return i;
    }
    return NONE;
}

void unlink(int32_t s) {
    int32_t *link = &buckets[bucket_of(slots[s].block)];
    while (*link != s) link = &slots[*link].next;
    *link = slots[s].next;
    slots[s].valid = false;
}

void set_dirty(int32_t s) {
    if (slots[s].dirty) return;
    slots[s].dirty = true;
    dirty_slots[dirty_count++] = static_cast<uint32_t>(s);
}

// A slot for a new block: an unused one, else the least recently used clean
// slot that no client maps.
int32_t take_slot(uint32_t block, uint8_t **page) {
    int32_t best = NONE;
    for (uint32_t i = 0; i < CACHE_BLOCKS; i++) {
        if (!slots[i].valid) {
            best = static_cast<int32_t>(i);
            break;
        }
        if (slots[i].dirty || page_mapped_elsewhere(slots[i].page)) continue;
        if (best == NONE || slots[i].last_use < slots[best].last_use)
            best = static_cast<int32_t>(i);
    }
    if (best == NONE) return ERR_NO_MEM;
    uint8_t *p = cache_slot_page(static_cast<uint32_t>(best));
    if (p == nullptr) return ERR_NO_MEM;
    if (slots[best].valid) unlink(best);
    Slot &s = slots[best];
    s = Slot{p, block, ++clock, buckets[bucket_of(block)], true, false};
    buckets[bucket_of(block)] = best;
    *page = p;
    return best;
}

} // namespace

void cache_reset() {
    for (Slot &s : slots) s = Slot{nullptr, 0, 0, NONE, false, false};
    for (int32_t &b : buckets) b = NONE;
    dirty_count = 0;
    clock = 0;
}

int32_t cache_get(uint32_t block, uint8_t **page) {
    if (int32_t s = find(block); s != NONE) {
        slots[s].last_use = ++clock;
        *page = slots[s].page;
        return 0;
    }
    int32_t s = take_slot(block, page);
    if (s < 0) return s;
    if (int32_t r = disk_read(block, *page); r < 0) {
        unlink(s);
        return r;
    }
    return 0;
}

int32_t cache_get_new(uint32_t block, uint8_t **page) {
    int32_t s = find(block);
    if (s != NONE) {
        slots[s].last_use = ++clock;
        *page = slots[s].page;
    } else if ((s = take_slot(block, page)) < 0) {
        return s;
    }
    std::memset(*page, 0, DISK_BLOCK_SIZE);
    set_dirty(s);
    return 0;
}

void cache_mark_dirty(uint32_t block) {
    if (int32_t s = find(block); s != NONE) set_dirty(s);
}

void cache_forget(uint32_t block) {
    int32_t s = find(block);
    if (s == NONE) return;
    if (slots[s].dirty) {
        for (uint32_t i = 0; i < dirty_count; i++) {
            if (dirty_slots[i] == static_cast<uint32_t>(s)) {
                dirty_slots[i] = dirty_slots[--dirty_count];
                break;
            }
        }
        slots[s].dirty = false;
    }
    unlink(s);
}

uint32_t cache_dirty_count() {
    return dirty_count;
}

void cache_dirty_block(uint32_t i, uint32_t *block, const uint8_t **page) {
    *block = slots[dirty_slots[i]].block;
    *page = slots[dirty_slots[i]].page;
}

void cache_mark_all_clean() {
    for (uint32_t i = 0; i < dirty_count; i++) slots[dirty_slots[i]].dirty = false;
    dirty_count = 0;
}
