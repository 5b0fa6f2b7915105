// The file system: superblock, block allocation, the blocks of a file, and
// directories found by path. Every change lands in the block cache as dirty
// blocks; fs_sync makes them durable through the log.
#pragma once

#include <cstdint>

#include "abi/disk_format.h"

// Where a file's entry lives: a directory block and the byte offset in it.
// The root's entry lives in the superblock.
struct EntryRef {
    uint32_t block;
    uint32_t offset;
};
constexpr EntryRef ROOT_ENTRY = {SUPERBLOCK_BLOCK, SUPERBLOCK_ROOT_OFFSET};
constexpr bool operator==(EntryRef a, EntryRef b) {
    return a.block == b.block && a.offset == b.offset;
}

// Paths are at most this long, NUL included (the request's path field).
constexpr uint32_t FS_PATH_MAX = 1024;
// The deepest entry a path names: a one-byte name and a '/' for each level
// but the first, and the NUL.
constexpr uint32_t FS_DEPTH_MAX = FS_PATH_MAX / 2;
// Blocks a single request may dirty at most: the server commits before a
// request when fewer than this are left in the log.
constexpr uint32_t FS_REQUEST_DIRTY_MAX = 8;
// Geometry limits a mountable superblock keeps to.
constexpr uint32_t FS_LOG_BLOCKS_MIN = 64;
constexpr uint32_t FS_BITMAP_BLOCKS_MAX = 64;

// Writes an empty file system over the whole disk (disk_init first), without
// the log: nothing is on it yet. log_blocks 0 picks the usual size.
int32_t fs_format(uint32_t log_blocks);
// Finds the disk, checks the superblock, replays the log. 0, ERR_IO or ERR_CORRUPT.
int32_t fs_mount();
const Superblock &fs_superblock();

// The entry behind ref, checked for sense (kind, size): 0, ERR_IO or ERR_CORRUPT.
// The pointer is good until the next call into the file system.
int32_t fs_entry(EntryRef ref, DiskEntry **entry);
// Marks the entry's block changed.
void fs_entry_changed(EntryRef ref);

int32_t fs_lookup(const char *path, EntryRef *ref);
// What an open tells of a file: where its entry lives, its size and kind.
struct FileFacts {
    EntryRef ref;
    uint32_t size;
    uint32_t kind;
};
// As fs_lookup with fs_entry, for a path in `count` whole words: its bytes,
// its NUL, then zeros to the end of that word. A path resolved lately takes
// no walk and no look at its entry (fs/path_cache.cpp).
int32_t fs_lookup_words(const uint32_t *words, uint32_t count, FileFacts *facts);
// ERR_EXISTS, ERR_NOT_FOUND (parent), ERR_NOT_DIR, ERR_NAME_TOO_LONG, ERR_DISK_FULL,
// ERR_DIR_FULL (the directory has FILE_BLOCKS_MAX blocks of entries).
int32_t fs_create(const char *path, uint32_t kind, EntryRef *ref);
// ERR_NOT_EMPTY for a directory with entries; *ref: the entry that went.
int32_t fs_remove(const char *path, EntryRef *ref);
// What a rename did, for the records that name entries by place.
struct Renamed {
    EntryRef from, to; // the moved entry's old and new place (equal: renamed where it lies)
    bool replaced;     // an entry at the target went, with its blocks
    EntryRef gone;     // where that entry was
};
// Moves the entry at `from` to `to` (both resolved from the root), a file or
// a directory, across directories. An existing target goes: a file for a
// file, an empty directory for a directory; ERR_NOT_DIR for a directory onto
// a file, ERR_IS_DIR for a file onto a directory, ERR_NOT_EMPTY. ERR_INVALID
// for "/", "." or ".." at either end and for a directory moved into itself or
// below. Onto itself: 0, nothing changes. On an error nothing has changed
// but what ERR_IO or ERR_CORRUPT interrupted. The entries inside a moved
// directory stay where they are.
int32_t fs_rename(const char *from, const char *to, Renamed *done);
// Grows (holes read as zeros) or shrinks (blocks freed): ERR_FILE_TOO_BIG past FILE_SIZE_MAX.
int32_t fs_set_size(EntryRef ref, uint32_t size);
// The disk block holding block `index` of the file, allocating a zeroed one
// when `allocate`; without it, a hole gives 0.
int32_t fs_file_block(EntryRef ref, uint32_t index, bool allocate, uint32_t *block);

// Commits every change: 0 once it is on the disk.
int32_t fs_sync();
// Called before each request that may change blocks: commits when the log
// could not take one more.
int32_t fs_make_room();
// Blocks free for data.
uint32_t fs_free_blocks();
