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
constexpr uint32_t DISK_VERSION = 1;
constexpr uint32_t LOG_MAGIC = 0x474f4c4d; // "MLOG"

constexpr uint32_t SUPERBLOCK_BLOCK = 0;
constexpr uint32_t LOG_HEADER_BLOCK = 1;

// The smallest and largest disks: LBA28 addressing, and blocks numbered in 32 bits.
constexpr uint32_t DISK_BLOCKS_MIN = 64;
constexpr uint32_t DISK_BLOCKS_MAX = 1u << 21; // 8 GiB: a bitmap of at most 64 blocks
constexpr uint32_t BITS_PER_BITMAP_BLOCK = DISK_BLOCK_SIZE * 8;

// A file's blocks: FILE_DIRECT_BLOCKS numbered in its entry, the rest in one
// indirect block of block numbers. 0 is a hole (block 0 is never data).
constexpr uint32_t FILE_DIRECT_BLOCKS = 10;
constexpr uint32_t BLOCK_NUMBERS_PER_BLOCK = DISK_BLOCK_SIZE / sizeof(uint32_t);
constexpr uint32_t FILE_BLOCKS_MAX = FILE_SIZE_MAX / DISK_BLOCK_SIZE;
static_assert(FILE_DIRECT_BLOCKS + BLOCK_NUMBERS_PER_BLOCK >= FILE_BLOCKS_MAX);

// A directory entry as the disk holds it: DirEntry with the server's bytes
// spelt out. The entry itself is the file's only record (there are no inodes).
struct DiskEntry {
    char name[FILE_NAME_MAX]; // NUL-terminated; "" marks a free entry
    uint32_t size;            // bytes; a directory's is a whole number of blocks
    uint32_t kind;            // FILE_KIND_*
    uint32_t direct[FILE_DIRECT_BLOCKS];
    uint32_t indirect;
    uint32_t reserved[19];
};
static_assert(sizeof(DiskEntry) == sizeof(DirEntry));
static_assert(offsetof(DiskEntry, size) == offsetof(DirEntry, size));
static_assert(offsetof(DiskEntry, kind) == offsetof(DirEntry, kind));
static_assert(offsetof(DiskEntry, direct) == offsetof(DirEntry, server));
static_assert(offsetof(DiskEntry, indirect) == 176);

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
// transaction lies in log block log_start + i and may not be home yet.
constexpr uint32_t LOG_BLOCKS_MAX = (DISK_BLOCK_SIZE - 16) / sizeof(uint32_t);
struct LogHeader {
    uint32_t magic;    // LOG_MAGIC
    uint32_t sequence; // transactions committed so far
    uint32_t count;    // blocks in the committed transaction; 0: nothing to replay
    uint32_t checksum; // log_checksum of the header: a torn write shows
    uint32_t blocks[LOG_BLOCKS_MAX];
};
static_assert(sizeof(LogHeader) == DISK_BLOCK_SIZE);
static_assert(offsetof(LogHeader, blocks) == 16);

// FNV-1a over the header's words except the checksum, and the listed blocks only.
constexpr uint32_t log_checksum(const LogHeader &h) {
    uint32_t sum = 2166136261u;
    auto mix = [&sum](uint32_t word) {
        for (int i = 0; i < 4; i++) {
            sum = (sum ^ ((word >> (8 * i)) & 0xff)) * 16777619u;
        }
    };
    mix(h.magic);
    mix(h.sequence);
    mix(h.count);
    uint32_t n = h.count < LOG_BLOCKS_MAX ? h.count : LOG_BLOCKS_MAX;
    for (uint32_t i = 0; i < n; i++) {
        mix(h.blocks[i]);
    }
    return sum;
}
