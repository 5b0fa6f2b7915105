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

// Slot s, whose page p nobody maps (a victim or a free slot), for block.
int32_t claim(int32_t s, uint8_t *p, uint32_t block, uint8_t **page) {
    if (slots[s].valid) unlink(s);
    unattribute(slots[s]);
    slots[s] = Slot{p, block, buckets[bucket_of(block)], true, false, true, 0, false};
    buckets[bucket_of(block)] = s;
    *page = p;
    return s;
}

// A free slot, its page made when first taken; NONE with none free, or
// ERR_NO_MEM.
int32_t take_free(uint32_t block, uint8_t **page) {
    if (free_count == 0) return NONE;
    // Slots never used are free (their pages come when first taken), so
    // with none free every slot has its page.
    int32_t s = static_cast<int32_t>(free_slots[free_count - 1]);
    uint8_t *p = cache_slot_page(static_cast<uint32_t>(s));
    if (p == nullptr) return ERR_NO_MEM;
    free_count--;
    return claim(s, p, block, page);
}

// A slot for a new block: a free one, else the clock's choice among the clean
// slots that no client maps.
int32_t take_slot(uint32_t block, uint8_t **page) {
    if (int32_t s = take_free(block, page); s != NONE) return s;
    int32_t s = victim();
    if (s == NONE && (s = detach_one()) == NONE) return ERR_NO_MEM;
    return claim(s, slots[s].page, block, page);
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

// A slot for a block read ahead: a free one, or the clock's victim, but not
// one of the run's own slots (taken[0, n)) nor a mapped page let go of.
int32_t take_spare_slot(uint32_t block, uint8_t **page, const int32_t *taken, uint32_t n) {
    if (int32_t s = take_free(block, page); s != NONE) return s;
    int32_t v = victim();
    for (uint32_t i = 0; v != NONE && i < n; i++) {
        if (taken[i] == v) return NONE;
    }
    return v == NONE ? NONE : claim(v, slots[v].page, block, page);
}

} // namespace

int32_t cache_get_ahead(uint32_t block, uint32_t count, uint8_t **page) {
    if (count <= 1 || find(block) != NONE) return cache_get(block, page);
    if (count > DISK_RUN_MAX) count = DISK_RUN_MAX;
    uint8_t *pages[DISK_RUN_MAX];
    int32_t taken[DISK_RUN_MAX];
    if ((taken[0] = take_slot(block, &pages[0])) < 0) return taken[0];
    uint32_t n = 1;
    while (n < count && find(block + n) == NONE) {
        int32_t s = take_spare_slot(block + n, &pages[n], taken, n);
        if (s < 0) break;
        taken[n++] = s;
    }
    if (int32_t r = disk_read_run(block, n, pages); r < 0) {
        for (uint32_t i = 0; i < n; i++) release(taken[i]);
        return r;
    }
    *page = pages[0];
    return 0;
}

bool cache_cached(uint32_t block) {
    return find(block) != NONE;
}

uint32_t cache_share_room(uint32_t client) {
    Share *e = share_find(client);
    if (e == nullptr) return CACHE_SHARE_BLOCKS;
    if (e->slots + DISK_RUN_MAX > CACHE_SHARE_BLOCKS) recount(*e);
    return e->slots < CACHE_SHARE_BLOCKS ? CACHE_SHARE_BLOCKS - e->slots : 0;
}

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

[[gnu::hot]] bool cache_hit(uint32_t block, uint8_t **page) {
    int32_t s = find(block);
    if (s == NONE) return false;
    slots[s].referenced = true;
    *page = slots[s].page;
    return true;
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
