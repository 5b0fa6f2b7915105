// The file system on the disk, as the file server, the disk tool and the tests
// see it. A block is one page (FILE_BLOCK_SIZE), eight 512-byte sectors.
//
//   block 0                      superblock (holds the root directory's entry)
//   block 1                      log header: the commit record
//   log_start .. +log_blocks     log: copies of the blocks of one transaction
//   bitmap_start .. +bitmap_blocks  allocation bitmap, one bit per block, 1 = used
//   data_start .. block_count    directory and file blocks, indirect blocks
//
// Every change to the disk goes through the log: the blocks of a transaction
// are written to the log, then the header names them (the commit), then they
// are written home, then the header is cleared. Mounting replays a committed
// header, so a power cut leaves either all of a transaction or none of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/file_protocol.h"

constexpr uint32_t DISK_SECTOR_SIZE = 512;
constexpr uint32_t DISK_BLOCK_SIZE = FILE_BLOCK_SIZE;
constexpr uint32_t DISK_SECTORS_PER_BLOCK = DISK_BLOCK_SIZE / DISK_SECTOR_SIZE;

constexpr uint32_t DISK_MAGIC = 0x3153464d; // "MFS1" in the first four bytes
// Version 2 added the double-indirect block and the log's slot checksums. A
// version-1 disk mounts (its entries hold 0 in that word: entries are made
// zeroed, and version 1 never wrote it) and becomes version 2 with its first
// commit; any other version is refused (ERR_BAD_DISK_VERSION).
constexpr uint32_t DISK_VERSION = 2;
constexpr uint32_t DISK_VERSION_OLDEST = 1;
constexpr uint32_t LOG_MAGIC = 0x474f4c4d; // "MLOG"

constexpr uint32_t SUPERBLOCK_BLOCK = 0;
constexpr uint32_t LOG_HEADER_BLOCK = 1;

// The smallest and largest disks: LBA28 addressing, and blocks numbered in 32 bits.
constexpr uint32_t DISK_BLOCKS_MIN = 64;
constexpr uint32_t DISK_BLOCKS_MAX = 1u << 21; // 8 GiB: a bitmap of at most 64 blocks
constexpr uint32_t BITS_PER_BITMAP_BLOCK = DISK_BLOCK_SIZE * 8;

// A file's blocks: FILE_DIRECT_BLOCKS numbered in its entry, the next
// BLOCK_NUMBERS_PER_BLOCK in the indirect block (a block of block numbers),
// the rest through the double-indirect block, whose numbers name indirect
// blocks of FILE_DOUBLE_FIRST + k * BLOCK_NUMBERS_PER_BLOCK on. 0 is a hole
// (block 0 is never data), in any of them.
constexpr uint32_t FILE_DIRECT_BLOCKS = 10;
constexpr uint32_t BLOCK_NUMBERS_PER_BLOCK = DISK_BLOCK_SIZE / sizeof(uint32_t);
constexpr uint32_t FILE_INDIRECT_FIRST = FILE_DIRECT_BLOCKS;
constexpr uint32_t FILE_DOUBLE_FIRST = FILE_INDIRECT_FIRST + BLOCK_NUMBERS_PER_BLOCK;
constexpr uint32_t FILE_BLOCKS_MAX = FILE_SIZE_MAX / DISK_BLOCK_SIZE;
// Numbers of the double-indirect block a file of FILE_SIZE_MAX uses; the rest stay 0.
constexpr uint32_t FILE_DOUBLE_SLOTS =
    (FILE_BLOCKS_MAX - FILE_DOUBLE_FIRST + BLOCK_NUMBERS_PER_BLOCK - 1) / BLOCK_NUMBERS_PER_BLOCK;
static_assert(FILE_SIZE_MAX % DISK_BLOCK_SIZE == 0 && FILE_BLOCKS_MAX > FILE_DOUBLE_FIRST);
static_assert(FILE_DOUBLE_SLOTS <= BLOCK_NUMBERS_PER_BLOCK);
// Sizes and offsets stay below 2^31: results carry them as non-negative int32.
static_assert(FILE_SIZE_MAX <= 0x7fffffffu);
// A directory's entries lie in its direct and indirect blocks: a directory is
// at most DIR_BLOCKS_MAX blocks, which bounds a walk over its names.
constexpr uint32_t DIR_BLOCKS_MAX = 1024;
constexpr uint32_t DIR_SIZE_MAX = DIR_BLOCKS_MAX * DISK_BLOCK_SIZE;
static_assert(DIR_BLOCKS_MAX <= FILE_DOUBLE_FIRST);

// A directory entry as the disk holds it: DirEntry with the server's bytes
// spelt out. The entry itself is the file's only record (there are no inodes).
struct DiskEntry {
    char name[FILE_NAME_MAX]; // NUL-terminated; "" marks a free entry
    uint32_t size;            // bytes; a directory's is a whole number of blocks
    uint32_t kind;            // FILE_KIND_*
    uint32_t direct[FILE_DIRECT_BLOCKS];
    uint32_t indirect;
    uint32_t double_indirect; // version 2; 0 on every version-1 entry
    uint32_t reserved[18];
};
static_assert(sizeof(DiskEntry) == sizeof(DirEntry));
static_assert(offsetof(DiskEntry, size) == offsetof(DirEntry, size));
static_assert(offsetof(DiskEntry, kind) == offsetof(DirEntry, kind));
static_assert(offsetof(DiskEntry, direct) == offsetof(DirEntry, server));
static_assert(offsetof(DiskEntry, indirect) == 176);
static_assert(offsetof(DiskEntry, double_indirect) == 180);
static_assert(offsetof(DiskEntry, reserved) == 184);

struct Superblock {
    uint32_t magic;   // DISK_MAGIC
    uint32_t version; // DISK_VERSION
    uint32_t block_count;
    uint32_t log_start;
    uint32_t log_blocks;
    uint32_t bitmap_start;
    uint32_t bitmap_blocks;
    uint32_t data_start;
    uint32_t reserved[56];
    DiskEntry root; // name "/", kind FILE_KIND_DIR
};
constexpr uint32_t SUPERBLOCK_ROOT_OFFSET = 256;
static_assert(offsetof(Superblock, root) == SUPERBLOCK_ROOT_OFFSET);
static_assert(sizeof(Superblock) == 512 && sizeof(Superblock) <= DISK_BLOCK_SIZE);

// The commit record. count > 0 with a good checksum: blocks[i] of the
// transaction lies in log block log_start + i and may not be home yet, and
// sums[i] is block_checksum of what was written there. A header whose slots
// do not match their sums is not committed: the slots were written and
// flushed before the header, so a mismatch under a good header means the
// slot writes were torn or reordered, and nothing of the transaction went home.
constexpr uint32_t LOG_BLOCKS_MAX = (DISK_BLOCK_SIZE - 16) / (2 * sizeof(uint32_t));
// A version-1 header numbered up to this many blocks, and had no sums; the
// log area a superblock names may be this large (the log uses LOG_BLOCKS_MAX).
constexpr uint32_t LOG_BLOCKS_MAX_V1 = (DISK_BLOCK_SIZE - 16) / sizeof(uint32_t);
struct LogHeader {
    uint32_t magic;    // LOG_MAGIC
    uint32_t sequence; // transactions committed so far
    uint32_t count;    // blocks in the committed transaction; 0: nothing to replay
    uint32_t checksum; // log_checksum of the header: a torn write shows
    uint32_t blocks[LOG_BLOCKS_MAX];
    uint32_t sums[LOG_BLOCKS_MAX];
};
static_assert(sizeof(LogHeader) == DISK_BLOCK_SIZE);
static_assert(offsetof(LogHeader, blocks) == 16);
static_assert(offsetof(LogHeader, sums) == 16 + 4 * LOG_BLOCKS_MAX);

constexpr void fnv_mix(uint32_t &sum, uint32_t word) {
    for (int i = 0; i < 4; i++) {
        sum = (sum ^ ((word >> (8 * i)) & 0xff)) * 16777619u;
    }
}

// FNV-1a over the header's words except the checksum, and the listed blocks
// and sums only.
constexpr uint32_t log_checksum(const LogHeader &h) {
    uint32_t sum = 2166136261u;
    fnv_mix(sum, h.magic);
    fnv_mix(sum, h.sequence);
    fnv_mix(sum, h.count);
    uint32_t n = h.count < LOG_BLOCKS_MAX ? h.count : LOG_BLOCKS_MAX;
    for (uint32_t i = 0; i < n; i++) {
        fnv_mix(sum, h.blocks[i]);
        fnv_mix(sum, h.sums[i]);
    }
    return sum;
}

// A version-1 header's checksum: its block numbers ran on over what are the sums now.
constexpr uint32_t log_checksum_v1(const LogHeader &h) {
    uint32_t sum = 2166136261u;
    fnv_mix(sum, h.magic);
    fnv_mix(sum, h.sequence);
    fnv_mix(sum, h.count);
    uint32_t n = h.count < LOG_BLOCKS_MAX_V1 ? h.count : LOG_BLOCKS_MAX_V1;
    for (uint32_t i = 0; i < n; i++) {
        fnv_mix(sum, i < LOG_BLOCKS_MAX ? h.blocks[i] : h.sums[i - LOG_BLOCKS_MAX]);
    }
    return sum;
}

// The checksum of one log slot's bytes: a word at a time (it runs over every
// block of every commit), each step folding the high bits back down so that
// a change anywhere in a word reaches the whole sum.
constexpr uint32_t block_checksum(const uint32_t (&words)[BLOCK_NUMBERS_PER_BLOCK]) {
    uint32_t sum = 2166136261u;
    for (uint32_t w : words) {
        sum = (sum ^ w) * 16777619u;
        sum ^= sum >> 15;
    }
    return sum;
}
