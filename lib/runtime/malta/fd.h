// Descriptors on the board. Descriptor i is one page at fd_page_va(i),
// mapped PTE_SHARED so that fork and spawn share it (and with it the offset):
// its reference count, read through framecount, is the number of descriptors
// in all environments that refer to it (a file's, plus the file server's own
// mapping: Device::other_mappings). What the descriptor reads and writes
// lies at fd_data_va(i): a pipe's ring page, or the blocks of a file mapped
// by the file server, also PTE_SHARED.
//
// Mapping order keeps a pipe's count at least the sum of its descriptors'
// counts at every moment: data pages are mapped before the descriptor page
// (dup, fork, spawn) and unmapped after it (close); the kernel frees an
// address space all at once, with no program running in between.
//
// The descriptor pages share the stack's page table, just above the runtime's
// scratch page: a small program then has two page tables (its image, the top
// region) plus one per open pipe or file, and fork, exit and the kernel
// scan a table less.
#pragma once

#include <cstdint>

#include "abi/file_protocol.h"
#include "abi/memory_map.h"
#include "lib/runtime/pipe_ring.h"
#include "lib/runtime/process.h"

constexpr int32_t FD_MAX = 32;
constexpr uint32_t FD_TABLE_VA = CONSOLE_SESSION_VA + PAGE_SIZE;
constexpr uint32_t FD_TABLE_END = FD_TABLE_VA + FD_MAX * PAGE_SIZE;
constexpr uint32_t FD_DATA_VA = 0x70000000;
constexpr uint32_t FD_WINDOW_BLOCKS = 16;
constexpr uint32_t FD_DATA_SPAN = FD_WINDOW_BLOCKS * PAGE_SIZE; // a file's window, a pipe's ring
// Programs load below the data; the descriptors, the stack and the runtime's
// pages lie above it, in the top region.
constexpr uint32_t PROGRAM_VA_LIMIT = FD_DATA_VA;
static_assert(FD_TABLE_VA >> PDE_SHIFT == (USER_STACK_TOP - 1) >> PDE_SHIFT);
static_assert(FD_TABLE_END <= USER_STACK_TOP - 64 * PAGE_SIZE, "room for the stack below");
static_assert(FILE_BLOCK_SIZE == PAGE_SIZE, "a block is a page of the window");
static_assert(PIPE_RING_PAGES * PAGE_SIZE <= FD_DATA_SPAN, "a ring fits in a data slot");
// Every descriptor's data in one page table.
static_assert(FD_DATA_VA % PDE_SPAN == 0 && FD_MAX * FD_DATA_SPAN <= PDE_SPAN);
static_assert(FD_DATA_VA + FD_MAX * FD_DATA_SPAN <= RUNTIME_SCRATCH_VA, "below the top region");

constexpr uint32_t fd_page_va(int32_t fd) {
    return FD_TABLE_VA + static_cast<uint32_t>(fd) * PAGE_SIZE;
}
constexpr uint32_t fd_data_va(int32_t fd) {
    return FD_DATA_VA + static_cast<uint32_t>(fd) * FD_DATA_SPAN;
}

// Kinds of descriptor: the index of their handlers in the device table.
constexpr uint32_t DEVICE_CONSOLE = 0;
constexpr uint32_t DEVICE_PIPE = 1;
constexpr uint32_t DEVICE_FILE = 2;
constexpr uint32_t DEVICE_COUNT = 3;

// The descriptor page: for a file, the open reply the server wrote (its id
// and the size, kept up to date by writers), then the runtime's record.
struct Fd {
    OpenReply file;
    uint32_t device; // DEVICE_*
    uint32_t mode;   // open mode (OPEN_*); pipe ends: OPEN_READ or OPEN_WRITE
    uint32_t offset; // next byte read or written (files)
    uint32_t server; // files: the file server that opened it, whose id it is
};
static_assert(sizeof(OpenReply) == OPEN_REPLY_CLIENT_AREA && sizeof(Fd) <= OPEN_REPLY_RECORD_SIZE);

struct Device {
    int32_t (*read)(int32_t fd, Fd *d, void *buffer, uint32_t n);
    int32_t (*write)(int32_t fd, Fd *d, const void *bytes, uint32_t n);
    // Called before the descriptor's pages are unmapped; `last` when no other
    // descriptor anywhere refers to it.
    int32_t (*close)(int32_t fd, Fd *d, bool last);
    uint32_t kind; // rt::FILE_KIND_*
    // Mappings of its descriptor pages that are no descriptor's (the server's).
    uint32_t other_mappings;
};
extern const Device console_device;
extern const Device pipe_device;
extern const Device file_device;

inline Fd *fd_record(int32_t fd) {
    return reinterpret_cast<Fd *>(fd_page_va(fd));
}

// The lowest free descriptor, or ERR_TOO_MANY_FDS.
int32_t fd_find_free();
// Maps a fresh zeroed descriptor page for fd (shared across fork).
int32_t fd_alloc_page(int32_t fd);
// The open descriptor's record, or null when fd is not open.
Fd *fd_lookup(int32_t fd);
// Maps every open descriptor of the caller but `except`, data first (a file's
// blocks not: the child's window starts empty), into env `child` at the same
// addresses, and makes the child a holder of their
// files (spawn; fork maps them with the rest).
int32_t fd_share_all(uint32_t child, int32_t except);
// Makes env `child` a holder, on the file server, of the file of every open
// descriptor but `except` (each file once), before the child runs. A file
// whose id no longer works anywhere (closed by another holder, opened before
// the server started again) is passed on as it is; any other refusal is
// returned.
int32_t fd_share_files(uint32_t child, int32_t except);
// Whether a file descriptor was opened by the file server that now runs:
// the ids of an earlier one name nothing.
bool fd_file_current(const Fd *d);
// Unmaps what a descriptor's data slot holds, and empties its window.
void fd_unmap_data(int32_t fd);
// The window of file descriptors: fd_window[fd][slot] is the index + 1 of the
// block the slot maps, 0 when none. Trusted only with the page mapped.
extern uint32_t fd_window[FD_MAX][FD_WINDOW_BLOCKS];
// The block of file descriptor fd holding byte `offset`, mapped in its
// window: 0 with *block its first byte, or a negative error.
int32_t fd_file_block(int32_t fd, uint32_t offset, uint8_t **block);
// Sets descriptors 0 and 1 to the console when the program starts with none.
void fd_console_if_none();
// Closes every descriptor at exit, leaving the data pages to the kernel.
void fd_close_all();
