// Commit: (1) each dirty block to its log slot (a run of slots a command),
// (2) flush, (3) the header naming them, with each slot's checksum and its
// own: the commit point, (4) flush, (5) each block home (adjacent homes in
// one command), (6) flush, (7) the header cleared, (8) flush.
// A cut before (3) is complete leaves the homes untouched and the old header;
// after it, recovery writes the blocks home again, which is harmless when
// some already are. The disk may reorder writes between flushes, so each
// flush keeps the writes before it ahead of those after: (8) keeps the next
// commit's slot writes from reaching the disk while the old header still
// names the slots. Recovery replays a header only when every slot matches its
// checksum: that is sound only because (2) puts the slot writes ahead of the
// header, so a committed header over a slot that does not match can only come
// of a torn or reordered write, and since nothing goes home before (4), the
// homes still hold the state before that transaction.
#include "fs/journal.h"

#include <cstring>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/block_cache.h"
#include "fs/disk.h"
#include "fs/platform.h"

namespace {

using Words = uint32_t[BLOCK_NUMBERS_PER_BLOCK];

// Page-aligned, as the cache's pages: the disk moves them by DMA.
alignas(DISK_BLOCK_SIZE) LogHeader header;
alignas(DISK_BLOCK_SIZE) uint8_t copy[DISK_BLOCK_SIZE];
uint32_t sequence;

// The commit's blocks: home numbers and pages, in the cache's dirty order
// (the log's slot order), and that order sorted by home number.
uint32_t homes[CACHE_BLOCKS];
const uint8_t *pages_of[CACHE_BLOCKS];
uint32_t by_home[CACHE_BLOCKS];

// The log's slots from the first on, DISK_RUN_MAX a command.
int32_t write_slots(uint32_t log_start, uint32_t n) {
    for (uint32_t i = 0; i < n; i += DISK_RUN_MAX) {
        uint32_t m = n - i < DISK_RUN_MAX ? n - i : DISK_RUN_MAX;
        if (int32_t r = disk_write_run(log_start + i, m, &pages_of[i]); r < 0) return r;
    }
    return 0;
}

// Each block home, blocks with adjacent numbers in one command: the order
// of writes between two flushes does not matter, the flush after them does.
int32_t write_homes(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) by_home[i] = i;
    // Insertion sort: a commit's blocks mostly became dirty in order.
    for (uint32_t i = 1; i < n; i++) {
        uint32_t k = by_home[i], j = i;
        for (; j > 0 && homes[by_home[j - 1]] > homes[k]; j--) by_home[j] = by_home[j - 1];
        by_home[j] = k;
    }
    const uint8_t *run[DISK_RUN_MAX];
    for (uint32_t i = 0; i < n;) {
        uint32_t first = homes[by_home[i]], m = 0;
        while (i < n && m < DISK_RUN_MAX && homes[by_home[i]] == first + m)
            run[m++] = pages_of[by_home[i++]];
        if (int32_t r = disk_write_run(first, m, run); r < 0) return r;
    }
    return 0;
}

int32_t write_header(uint32_t count) {
    header.magic = LOG_MAGIC;
    header.sequence = sequence;
    header.count = count;
    header.checksum = log_checksum(header);
    return disk_write(LOG_HEADER_BLOCK, &header);
}

} // namespace

uint32_t log_block(const LogHeader &h, uint32_t i, bool v1) {
    return v1 && i >= LOG_BLOCKS_MAX ? h.sums[i - LOG_BLOCKS_MAX] : h.blocks[i];
}

int32_t journal_committed(const Superblock &sb, const LogHeader *h, bool *v1) {
    alignas(4) static uint32_t slot[BLOCK_NUMBERS_PER_BLOCK];
    *v1 = false;
    if (h->magic != LOG_MAGIC || h->count == 0) return 0;
    if (h->checksum != log_checksum(*h)) {
        // A disk not yet marked version 2 may hold a version-1 commit.
        if (sb.version != 1 || h->checksum != log_checksum_v1(*h)) return 0;
        *v1 = true;
    }
    uint32_t max = *v1 ? LOG_BLOCKS_MAX_V1 : LOG_BLOCKS_MAX;
    if (h->count > sb.log_blocks || h->count > max) return ERR_CORRUPT;
    for (uint32_t i = 0; i < h->count; i++) {
        uint32_t b = log_block(*h, i, *v1);
        bool home = b == SUPERBLOCK_BLOCK || (b >= sb.bitmap_start && b < sb.block_count);
        if (!home) return ERR_CORRUPT;
    }
    if (*v1) return 1;
    for (uint32_t i = 0; i < h->count; i++) {
        if (int32_t r = disk_read(sb.log_start + i, slot); r < 0) return r;
        if (block_checksum(slot) != h->sums[i]) return 0;
    }
    return 1;
}

uint32_t journal_capacity(const Superblock &sb) {
    uint32_t log = sb.log_blocks < LOG_BLOCKS_MAX ? sb.log_blocks : LOG_BLOCKS_MAX;
    return log < CACHE_BLOCKS ? log : CACHE_BLOCKS;
}

int32_t journal_commit(const Superblock &sb) {
    uint32_t n = cache_dirty_count();
    if (n == 0) return 0;
    if (n > journal_capacity(sb)) return ERR_IO; // the server commits before this can happen
    for (uint32_t i = 0; i < n; i++) {
        cache_dirty_block(i, &homes[i], &pages_of[i]);
        header.blocks[i] = homes[i];
        header.sums[i] = block_checksum(*reinterpret_cast<const Words *>(pages_of[i]));
    }
    if (int32_t r = write_slots(sb.log_start, n); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    sequence++;
    if (int32_t r = write_header(n); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_homes(n); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_header(0); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    cache_mark_all_clean();
    return 0;
}

int32_t journal_recover(const Superblock &sb) {
    if (int32_t r = disk_read(LOG_HEADER_BLOCK, &header); r < 0) return r;
    bool v1 = false;
    if (int32_t r = journal_committed(sb, &header, &v1); r <= 0) {
        sequence = header.magic == LOG_MAGIC ? header.sequence : 0;
        if (r < 0) return r;
        if (header.magic == LOG_MAGIC && header.count > 0) {
            // Not replayed: the header must not stay and be taken for
            // committed by a later mount whose slots happen to match.
            if ((r = write_header(0)) < 0) return r;
            return disk_flush();
        }
        return 0;
    }
    sequence = header.sequence;
    for (uint32_t i = 0; i < header.count; i++) {
        if (int32_t r = disk_read(sb.log_start + i, copy); r < 0) return r;
        if (int32_t r = disk_write(log_block(header, i, v1), copy); r < 0) return r;
    }
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_header(0); r < 0) return r;
    return disk_flush(); // before the first commit's slot writes
}
