#include "fs/block_cache.h"

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/disk.h"
#include "fs/hot.h"
#include "fs/platform.h"
#include <cstring>

FS_HOT_DATA uint32_t cache_dirty_blocks;

namespace {

constexpr uint32_t HASH_BUCKETS = 256;
constexpr int32_t NONE = -1;

struct Slot {
    uint8_t *page; // kept: a hit is then a hash lookup and nothing else
    uint32_t block;
    int32_t next; // hash chain
    bool valid;
    bool dirty;
    bool referenced; // used since the clock's hand last passed: spared once
    uint32_t mapper; // the client the block was last handed to (0: none)
    bool kept;       // handed out to write or to run: never detached
};

// Clients that were handed blocks, with how many slots name them as mapper.
struct Share {
    uint32_t client; // 0: the entry is free
    uint32_t slots;
};
constexpr uint32_t SHARE_CLIENTS = 64;

Slot slots[CACHE_BLOCKS];
int32_t buckets[HASH_BUCKETS];
uint32_t dirty_slots[CACHE_BLOCKS]; // slot numbers, in the order they became dirty
uint32_t free_slots[CACHE_BLOCKS];  // slots holding no block, taken before any eviction
uint32_t free_count;
uint32_t hand; // the next slot the clock looks at for an eviction
Share shares[SHARE_CLIENTS];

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

// The slot holds no block any more. A client may still map its page (a block
// freed while mapped): such a slot waits for the clock, which takes it once
// nobody maps it; any other is the next one taken.
void release(int32_t s) {
    unlink(s);
    slots[s].referenced = false;
    if (!page_mapped_elsewhere(slots[s].page)) free_slots[free_count++] = static_cast<uint32_t>(s);
}

void set_dirty(int32_t s) {
    if (slots[s].dirty) return;
    slots[s].dirty = true;
    dirty_slots[cache_dirty_blocks++] = static_cast<uint32_t>(s);
}

Share *share_find(uint32_t client) {
    for (Share &e : shares) {
        if (e.client == client) return &e;
    }
    return nullptr;
}

// The slot is no longer counted for the client it was handed to.
void unattribute(Slot &s) {
    if (s.mapper == 0) return;
    if (Share *e = share_find(s.mapper); e != nullptr && e->slots > 0) {
        if (--e->slots == 0) e->client = 0;
    }
    s.mapper = 0;
}

// Counts the client's slots again: those whose page nobody maps any more, or
// that hold no block, are let go of.
void recount(Share &e) {
    e.slots = 0;
    for (Slot &s : slots) {
        if (s.mapper != e.client) continue;
        if (s.page != nullptr && page_mapped_elsewhere(s.page)) {
            e.slots++;
        } else {
            s.mapper = 0;
        }
    }
}

// The client's entry, made when missing. With the table full, every entry
// is counted again (entries of clients that let go of everything free
// themselves); if still full, the entry with the fewest slots is given up
// and those slots count for nobody until handed out again.
Share *share_of(uint32_t client) {
    if (Share *e = share_find(client); e != nullptr) return e;
    Share *free = share_find(0);
    if (free == nullptr) {
        for (Share &e : shares) {
            recount(e);
            if (e.slots == 0) free = &e;
        }
    }
    if (free == nullptr) {
        free = &shares[0];
        for (Share &e : shares) {
            if (e.slots < free->slots) free = &e;
        }
        for (Slot &s : slots) {
            if (s.mapper == free->client) s.mapper = 0;
        }
    }
    *free = Share{client, 0};
    return free;
}

// The clock: the hand passes over the slots, sparing once each that was used
// since it last passed, and stops at a clean one that no client maps. Two
// turns at most: the first may only have cleared the marks.
int32_t victim() {
    for (uint32_t n = 0; n < 2 * CACHE_BLOCKS; n++) {
        Slot &s = slots[hand];
        int32_t i = static_cast<int32_t>(hand);
        hand = (hand + 1) % CACHE_BLOCKS;
        if (s.dirty) continue;
        if (s.referenced) {
            s.referenced = false;
            continue;
        }
        if (!page_mapped_elsewhere(s.page)) return i;
    }
    return NONE;
}

// No slot is free, every clean one is mapped: one whose block was handed
// out only to read gets a fresh page, its clients keeping the old one.
int32_t detach_one() {
    for (uint32_t n = 0; n < CACHE_BLOCKS; n++) {
        uint32_t i = hand;
        hand = (hand + 1) % CACHE_BLOCKS;
        Slot &s = slots[i];
        if (!s.valid || s.dirty || s.kept) continue;
        if (uint8_t *p = cache_slot_detach(i); p != nullptr) {
            s.page = p;
            return static_cast<int32_t>(i);
        }
        return NONE; // no memory for a fresh page
    }
    return NONE;
}

// A slot for a new block: a free one, else the clock's choice among the clean
// slots that no client maps.
int32_t take_slot(uint32_t block, uint8_t **page) {
    int32_t s;
    uint8_t *p;
    if (free_count > 0) {
        // Slots never used are free (their pages come when first taken), so
        // with none free every slot has its page.
        s = static_cast<int32_t>(free_slots[free_count - 1]);
        if ((p = cache_slot_page(static_cast<uint32_t>(s))) == nullptr) return ERR_NO_MEM;
        free_count--;
    } else {
        if ((s = victim()) == NONE && (s = detach_one()) == NONE) return ERR_NO_MEM;
        p = slots[s].page;
        if (slots[s].valid) unlink(s);
    }
    unattribute(slots[s]); // nobody maps the page: a victim or a free slot
    slots[s] = Slot{p, block, buckets[bucket_of(block)], true, false, true, 0, false};
    buckets[bucket_of(block)] = s;
    *page = p;
    return s;
}

// A block not cached: a slot for it, and its bytes from the disk. Out of
// line, so that a block found needs no stack frame.
[[gnu::noinline]] int32_t read_in(uint32_t block, uint8_t **page) {
    int32_t s = take_slot(block, page);
    if (s < 0) return s;
    if (int32_t r = disk_read(block, *page); r < 0) {
        release(s);
        return r;
    }
    return 0;
}

} // namespace

void cache_reset() {
    for (Slot &s : slots) s = Slot{nullptr, 0, NONE, false, false, false, 0, false};
    for (Share &e : shares) e = Share{0, 0};
    for (int32_t &b : buckets) b = NONE;
    cache_dirty_blocks = 0;
    // Slot 0 is taken first.
    for (uint32_t i = 0; i < CACHE_BLOCKS; i++) free_slots[i] = CACHE_BLOCKS - 1 - i;
    free_count = CACHE_BLOCKS;
    hand = 0;
}

[[gnu::hot]] int32_t cache_get(uint32_t block, uint8_t **page) {
    int32_t s = find(block);
    if (s == NONE) return read_in(block, page);
    slots[s].referenced = true;
    *page = slots[s].page;
    return 0;
}

int32_t cache_get_new(uint32_t block, uint8_t **page) {
    int32_t s = find(block);
    if (s != NONE) {
        slots[s].referenced = true;
        *page = slots[s].page;
    } else if ((s = take_slot(block, page)) < 0) {
        return s;
    }
    std::memset(*page, 0, DISK_BLOCK_SIZE);
    set_dirty(s);
    return 0;
}

int32_t cache_hand_out(uint32_t block, uint32_t client, CacheUse use) {
    int32_t i = find(block);
    if (i == NONE) return 0;
    if (use != CACHE_READ) slots[i].kept = true;
    if (use == CACHE_RUN || slots[i].mapper == client) return 0;
    // Mapped by the client it was handed to before (or by those it shared
    // it with): it stays counted there, so that mapping a block another
    // holds costs nothing, and takes nothing off the other's count.
    if (slots[i].mapper != 0 && page_mapped_elsewhere(slots[i].page)) return 0;
    Share *e = share_of(client);
    if (e->slots >= CACHE_SHARE_BLOCKS) {
        recount(*e);
        if (e->slots >= CACHE_SHARE_BLOCKS) return ERR_CACHE_SHARE;
    }
    unattribute(slots[i]);
    slots[i].mapper = client;
    e->slots++;
    return 0;
}

void cache_mark_dirty(uint32_t block) {
    if (int32_t s = find(block); s != NONE) set_dirty(s);
}

bool cache_holds(uint32_t block, const uint8_t *page) {
    int32_t s = find(block);
    return s != NONE && slots[s].page == page;
}

void cache_forget(uint32_t block) {
    int32_t s = find(block);
    if (s == NONE) return;
    if (slots[s].dirty) {
        for (uint32_t i = 0; i < cache_dirty_blocks; i++) {
            if (dirty_slots[i] == static_cast<uint32_t>(s)) {
                dirty_slots[i] = dirty_slots[--cache_dirty_blocks];
                break;
            }
        }
        slots[s].dirty = false;
    }
    release(s);
}

void cache_dirty_block(uint32_t i, uint32_t *block, const uint8_t **page) {
    *block = slots[dirty_slots[i]].block;
    *page = slots[dirty_slots[i]].page;
}

void cache_mark_all_clean() {
    for (uint32_t i = 0; i < cache_dirty_blocks; i++) slots[dirty_slots[i]].dirty = false;
    cache_dirty_blocks = 0;
}
