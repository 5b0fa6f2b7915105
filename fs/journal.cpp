// Commit: (1) each dirty block to its log slot, (2) flush, (3) the header
// naming them, with its checksum: the commit point, (4) flush, (5) each block
// home, (6) flush, (7) the header cleared, (8) flush. A cut before (3) is
// complete leaves the homes untouched and the old header; after it, recovery
// writes the blocks home again, which is harmless when some already are. The
// disk may reorder writes between flushes, so each flush keeps the writes
// before it ahead of those after: (8) keeps the next commit's slot writes
// from reaching the disk while the old header still names the slots.
#include "fs/journal.h"

#include <cstring>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/block_cache.h"
#include "fs/disk.h"
#include "fs/platform.h"

namespace {

alignas(4) LogHeader header;
alignas(4) uint8_t copy[DISK_BLOCK_SIZE];
uint32_t sequence;

int32_t write_header(uint32_t count) {
    header.magic = LOG_MAGIC;
    header.sequence = sequence;
    header.count = count;
    header.checksum = log_checksum(header);
    return disk_write(LOG_HEADER_BLOCK, &header);
}

} // namespace

uint32_t journal_capacity(const Superblock &sb) {
    uint32_t log = sb.log_blocks < LOG_BLOCKS_MAX ? sb.log_blocks : LOG_BLOCKS_MAX;
    return log < CACHE_BLOCKS ? log : CACHE_BLOCKS;
}

int32_t journal_commit(const Superblock &sb) {
    uint32_t n = cache_dirty_count();
    if (n == 0) return 0;
    if (n > journal_capacity(sb)) return ERR_IO; // the server commits before this can happen
    for (uint32_t i = 0; i < n; i++) {
        uint32_t block;
        const uint8_t *page;
        cache_dirty_block(i, &block, &page);
        header.blocks[i] = block;
        if (int32_t r = disk_write(sb.log_start + i, page); r < 0) return r;
    }
    if (int32_t r = disk_flush(); r < 0) return r;
    sequence++;
    if (int32_t r = write_header(n); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t block;
        const uint8_t *page;
        cache_dirty_block(i, &block, &page);
        if (int32_t r = disk_write(block, page); r < 0) return r;
    }
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_header(0); r < 0) return r;
    if (int32_t r = disk_flush(); r < 0) return r;
    cache_mark_all_clean();
    return 0;
}

int32_t journal_recover(const Superblock &sb) {
    if (int32_t r = disk_read(LOG_HEADER_BLOCK, &header); r < 0) return r;
    bool committed =
        header.magic == LOG_MAGIC && header.checksum == log_checksum(header) && header.count > 0;
    sequence = header.magic == LOG_MAGIC ? header.sequence : 0;
    if (!committed) return 0;
    if (header.count > sb.log_blocks || header.count > LOG_BLOCKS_MAX) return ERR_CORRUPT;
    for (uint32_t i = 0; i < header.count; i++) {
        uint32_t b = header.blocks[i];
        bool home = b == SUPERBLOCK_BLOCK || (b >= sb.bitmap_start && b < sb.block_count);
        if (!home) return ERR_CORRUPT;
    }
    for (uint32_t i = 0; i < header.count; i++) {
        if (int32_t r = disk_read(sb.log_start + i, copy); r < 0) return r;
        if (int32_t r = disk_write(header.blocks[i], copy); r < 0) return r;
    }
    if (int32_t r = disk_flush(); r < 0) return r;
    if (int32_t r = write_header(0); r < 0) return r;
    return disk_flush(); // before the first commit's slot writes
}
