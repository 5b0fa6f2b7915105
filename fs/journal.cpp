// Commit: (1) the header naming the dirty blocks, with each block's checksum
// and its own, and the log slots after it, in one run of writes, (2) flush:
// the commit point, (3) each block home (adjacent homes in one command), (4)
// flush, (5) the header cleared, with no flush of its own.
// The disk may reorder writes between flushes, so a cut before (2) is done
// may leave any mix of the new header and slots over the last commit's. A
// header is replayed only when it and every slot it names match their
// checksums, so the mix is replayed only when it is the whole new commit;
// else the homes hold the state before it, since nothing goes home before
// (2). If the last commit's header is still there (its clear not yet on the
// disk) with its slots whole, it is replayed again: harmless, since (4) put
// its blocks home before any write of this commit. A cut after (2) replays
// the new commit, which is harmless when some blocks already are home.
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

// The header and the n log slots after it (the superblock's log starts at
// LOG_HEADER_BLOCK + 1, as the mount checks), DISK_RUN_MAX blocks a command.
int32_t write_log(uint32_t n) {
    const uint8_t *run[DISK_RUN_MAX];
    for (uint32_t i = 0; i <= n;) {
        uint32_t first = LOG_HEADER_BLOCK + i, m = 0;
        for (; i <= n && m < DISK_RUN_MAX; i++) {
            run[m++] = i == 0 ? reinterpret_cast<const uint8_t *>(&header) : pages_of[i - 1];
        }
        if (int32_t r = disk_write_run(first, m, run); r < 0) return r;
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

void fill_header(uint32_t count) {
    header.magic = LOG_MAGIC;
    header.sequence = sequence;
    header.count = count;
    header.checksum = log_checksum(header);
}

int32_t write_header(uint32_t count) {
    fill_header(count);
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
    sequence++;
    fill_header(n);
    if (int32_t r = write_log(n); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_homes(n); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_header(0); r < 0) return r;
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
