// The block cache: disk blocks in pages of the server's memory, found by block
// number through a hash table. A block changed by a request is marked dirty and
// stays cached until the log has committed it (journal.h); only clean blocks
// that no client maps are evicted, chosen by a clock (each block used since the
// last pass is spared once), so an eviction looks at few slots.
#pragma once

#include <cstdint>

#include "fs/platform.h"

// Blocks one client may keep mapped at once: a quarter of the cache, so
// that no client can keep the others from the rest.
constexpr uint32_t CACHE_SHARE_BLOCKS = CACHE_BLOCKS / 4;

// Forgets every block (mount, tests). Dirty blocks are dropped unwritten.
void cache_reset();
// The cached copy of `block`, read from the disk when missing: 0 with *page
// set, or ERR_IO, or ERR_NO_MEM when every slot is dirty or mapped.
int32_t cache_get(uint32_t block, uint8_t **page);
// As cache_get, reading with a missing `block` the blocks after it up to
// block + count - 1 (at most DISK_RUN_MAX in all) that are not cached either,
// in one run of the disk: read ahead, into free slots or clean ones that no
// client maps (never a mapped one let go of), fewer when such slots run out.
int32_t cache_get_ahead(uint32_t block, uint32_t count, uint8_t **page);
// Whether `block` is cached.
bool cache_cached(uint32_t block);
// The cached copy of `block`, marked used, when it is cached: cache_get
// without the disk.
bool cache_hit(uint32_t block, uint8_t **page);
// How many more blocks `client` may be handed before its share is full,
// counted again when fewer than a run are left.
uint32_t cache_share_room(uint32_t client);
// As cache_get, for a block just allocated: no read, the page is zeroed and dirty.
int32_t cache_get_new(uint32_t block, uint8_t **page);
// Marks a cached block changed. Does nothing when the block is not cached.
void cache_mark_dirty(uint32_t block);
// Whether `page` is where `block` is cached.
bool cache_holds(uint32_t block, const uint8_t *page);
// How a block is handed out: to read, to write, or to run (spawn's maps of a
// program's code, counted in nobody's share).
enum CacheUse : uint32_t { CACHE_READ, CACHE_WRITE, CACHE_RUN };
// The cached `block` is handed to `client` to map: 0, or ERR_CACHE_SHARE
// when the client already keeps CACHE_SHARE_BLOCKS blocks mapped. The server
// cannot see who maps a page, only how many do: each slot remembers the last
// client it was handed to, each such client a count of its slots, which is
// counted again (the slots it no longer maps let go) only when it reaches
// the share. A block still mapped when handed to another stays counted for
// the one it was handed to first.
//
// A block handed out only to read may be let go of while mapped: when no
// slot is free and every clean one is mapped, the cache takes a fresh page
// for such a slot and the clients keep the old page as their own copy (its
// count then shows the server no longer shares it). A block handed out to
// write or to run stays in its page for as long as the slot holds it.
int32_t cache_hand_out(uint32_t block, uint32_t client, CacheUse use);
// Drops a cached block that is no longer in use (freed), dirty or not.
void cache_forget(uint32_t block);

// The dirty blocks, in the order they became dirty, for the log. The count
// is asked before every request: read inline, written only by the cache.
extern uint32_t cache_dirty_blocks;
inline uint32_t cache_dirty_count() {
    return cache_dirty_blocks;
}
void cache_dirty_block(uint32_t i, uint32_t *block, const uint8_t **page);
// After a commit: every dirty block is on the disk.
void cache_mark_all_clean();
