// What a client of the file server relies on beyond the request layouts of
// lib/depotreq.h: open modes, the reply page of open, what map, dirty,
// set_size, share and create take, and the directory records a client reads.
//
// Files and directories are read and written through their blocks: a block is
// one page, and DEPOTREQ_MAP shares the server's cached copy with the client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"

// Open modes (the arg of DEPOTREQ_OPEN). The low two bits are the access.
constexpr uint32_t OPEN_READ = 0x0;
constexpr uint32_t OPEN_WRITE = 0x1;
constexpr uint32_t OPEN_READ_WRITE = 0x2;
constexpr uint32_t OPEN_ACCESS_MASK = 0x3;
constexpr uint32_t OPEN_CREATE = 0x100; // create a missing file
constexpr uint32_t OPEN_TRUNC = 0x200;  // empty an existing file
constexpr uint32_t OPEN_APPEND = 0x400; // the client writes at the end (the server ignores it)
// To run the file (spawn): read-only, and refused with ERR_TEXT_BUSY while the
// file is open for writing. While the file is open so, and while a program
// maps a block mapped through such an open, opens for writing and set_size of
// the file are refused with ERR_TEXT_BUSY: a running program's code stays as
// it loaded it.
constexpr uint32_t OPEN_EXEC = 0x800;
constexpr uint32_t OPEN_REWRITE = OPEN_WRITE | OPEN_CREATE | OPEN_TRUNC;
static_assert(OPEN_REWRITE == 0x301);

constexpr bool open_mode_writes(uint32_t mode) {
    return (mode & OPEN_ACCESS_MASK) != OPEN_READ;
}

// Kinds of file: the arg of DEPOTREQ_CREATE, and DirEntry::kind.
constexpr uint32_t FILE_KIND_REGULAR = 0;
constexpr uint32_t FILE_KIND_DIR = 1;

constexpr uint32_t FILE_NAME_MAX = 128;                // bytes of a name, NUL included
constexpr uint32_t FILE_SIZE_MAX = 1024 * 1024 * 1024; // bytes of the largest file: 1 GiB
constexpr uint32_t FILE_BLOCK_SIZE = PAGE_SIZE;        // a map request shares one block

// The reply page of DEPOTREQ_OPEN, mapped at the client's dstva writable and
// shared across fork (OPEN_REPLY_PERM): the open file's descriptor page. It
// starts with an OpenReply; from OPEN_REPLY_CLIENT_AREA to
// OPEN_REPLY_RECORD_SIZE lies the client's record (the runtime keeps its
// descriptor there). The page is the handle on the open file: file_id works
// only for its holders (the environment that opened it, and those a holder
// named with DEPOTREQ_SHARE), and once no environment but the server maps the
// page, the server may give the file's slot to another open.
//
// Each slot of the server's open-file table has one such page, which the
// server keeps mapped (OPEN_REPLY_SERVER_MAPPINGS: a client counting the
// descriptors that share the page discounts it) and hands out again to the
// slot's next open once nobody else maps it: an open makes no fresh page.
// For the environment that opened the slot's last file only the record is
// written afresh (the rest is what it, and those it shared the descriptor
// with, wrote there); for any other the page is cleared whole first.
struct OpenReply {
    uint32_t file_id; // names the open file in map, set_size, close, dirty
    uint32_t size;    // bytes, at the time of the open
    uint32_t kind;    // FILE_KIND_*
    uint32_t mode;    // the mode it was opened with
};
constexpr uint32_t OPEN_REPLY_CLIENT_AREA = 16;
static_assert(sizeof(OpenReply) == OPEN_REPLY_CLIENT_AREA);
constexpr uint32_t OPEN_REPLY_RECORD_SIZE = 64; // bytes written afresh at every open
constexpr uint32_t OPEN_REPLY_PERM = PTE_VALID | PTE_DIRTY | PTE_SHARED;
constexpr uint32_t OPEN_REPLY_SERVER_MAPPINGS = 1;

// DEPOTREQ_MAP: arg is a byte offset in the file, a multiple of
// FILE_BLOCK_SIZE, below the size rounded up to a block. The reply page is
// the cached block, with PTE_VALID | PTE_SHARED, plus PTE_DIRTY when the file
// was opened for writing (a file opened for reading, and every directory, is
// mapped read-only). Bytes past the end of the file read as zero.
constexpr uint32_t FILE_MAP_PERM_READ = PTE_VALID | PTE_SHARED;
constexpr uint32_t FILE_MAP_PERM_WRITE = PTE_VALID | PTE_SHARED | PTE_DIRTY;

// DEPOTREQ_DIRTY: arg is the byte offset of a block the client wrote through
// its mapping. DEPOTREQ_SET_SIZE: arg is the new size, at most FILE_SIZE_MAX;
// growing reads as zeros, shrinking frees blocks. DEPOTREQ_CLOSE makes the
// file's written blocks and size durable before it replies, DEPOTREQ_SYNC
// everything. DEPOTREQ_CREATE: arg is the kind. DEPOTREQ_REMOVE refuses a
// directory that still holds entries (ERR_NOT_EMPTY).
//
// Paths are absolute ("/bin/ls"); the server also takes "." and "..". A
// relative path is taken from the root: clients resolve their working
// directory themselves.

// Every request naming a file id is served only for the id's holders; anyone
// else gets ERR_BAD_FILE_ID and changes nothing. DEPOTREQ_SHARE (a
// FileRequest: file_id, and arg the id of a live environment) makes that
// environment a holder too: the runtime shares every open file so with a
// child before it runs. ERR_BAD_ENV when arg names no live environment;
// ERR_TOO_MANY_OPEN when the file has FILE_HOLDERS_MAX holders that are all
// still alive (ended ones make room).
constexpr uint32_t FILE_HOLDERS_MAX = 8;

// A directory's data is an array of these records, one block holding
// DIR_ENTRIES_PER_BLOCK; a record whose name starts with NUL is free. The
// server keeps its own fields in `server`, which clients do not read.
struct DirEntry {
    char name[FILE_NAME_MAX]; // NUL-terminated
    uint32_t size;            // bytes
    uint32_t kind;            // FILE_KIND_*
    uint8_t server[120];
};
constexpr uint32_t DIR_ENTRY_SIZE = 256;
constexpr uint32_t DIR_ENTRIES_PER_BLOCK = FILE_BLOCK_SIZE / DIR_ENTRY_SIZE;
static_assert(sizeof(DirEntry) == DIR_ENTRY_SIZE);
static_assert(offsetof(DirEntry, size) == 128 && offsetof(DirEntry, kind) == 132);
static_assert(offsetof(DirEntry, server) == 136);
