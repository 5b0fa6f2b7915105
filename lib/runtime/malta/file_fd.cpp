// Files through the file server: open maps the server's reply as the
// descriptor page; reads and writes go through the file's blocks, which the
// server maps into the descriptor's window (fd.h) as they are used. A directory reads
// as its DirEntry records, free ones skipped.
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/depotreq.h"
#include "lib/framecount.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/path.h"
#include "lib/trapstubs.h"

namespace {

// Lets go of the blocks that this environment's file descriptors map, but
// the one at `keep`: the server may refuse a client more of its pages.
void let_blocks_go(uint32_t keep) {
    for (int32_t fd = 0; fd < FD_MAX; fd++) {
        const Fd *d = fd_lookup(fd);
        if (d == nullptr || d->device != DEVICE_FILE) continue;
        for (uint32_t slot = 0; slot < FD_WINDOW_BLOCKS; slot++) {
            uint32_t va = fd_data_va(fd) + slot * PAGE_SIZE;
            if (va == keep || fd_window[fd][slot] == 0) continue;
            syscall_mem_unmap(0, va);
            fd_window[fd][slot] = 0;
        }
    }
}

// The block holding byte `offset`, mapped in the descriptor's window. A slot
// holding it is trusted while the page's count is above our mapping's: a
// block the server let go of is no longer the file's, and is asked for
// again. (A forked environment sharing the slot counts too: the count cannot
// say whose the other mapping is.)
int32_t block_at(int32_t fd, Fd *d, uint32_t offset, uint8_t **block) {
    uint32_t index = offset / FILE_BLOCK_SIZE;
    uint32_t slot = index % FD_WINDOW_BLOCKS;
    uint32_t va = fd_data_va(fd) + slot * PAGE_SIZE;
    *block = reinterpret_cast<uint8_t *>(va);
    if (fd_window[fd][slot] == index + 1 && framecount(va) > 1) return 0;
    // Until the reply lands the slot holds nothing known.
    fd_window[fd][slot] = 0;
    uint32_t block_offset = index * FILE_BLOCK_SIZE;
    int32_t r = depotreq_map(d->file.file_id, block_offset, va);
    if (r == ERR_NO_MEM || r == ERR_CACHE_SHARE) {
        // Once more with only this block of ours mapped: the cache is full,
        // or we keep our whole share of it (many descriptors' windows).
        let_blocks_go(va);
        r = depotreq_map(d->file.file_id, block_offset, va);
    }
    if (r < 0) return r;
    fd_window[fd][slot] = index + 1;
    return 0;
}

int32_t read_dir(int32_t fd, Fd *d, void *buffer, uint32_t n) {
    if (n < sizeof(DirEntry)) return ERR_INVALID;
    uint32_t done = 0;
    while (done + sizeof(DirEntry) <= n && d->offset + sizeof(DirEntry) <= d->file.size) {
        uint8_t *block;
        if (int32_t r = block_at(fd, d, d->offset, &block); r < 0) return r;
        const auto *entry = reinterpret_cast<const DirEntry *>(block + d->offset % FILE_BLOCK_SIZE);
        d->offset += sizeof(DirEntry);
        if (entry->name[0] == '\0') continue;
        memcpy(static_cast<uint8_t *>(buffer) + done, entry, sizeof(DirEntry));
        done += sizeof(DirEntry);
    }
    return static_cast<int32_t>(done);
}

// A file opened under an earlier server is not asked about: its id names
// nothing now (or, by chance, another file). Reads and writes fail with
// ERR_STALE_FILE, and a close only lets the descriptor go.
int32_t file_read(int32_t fd, Fd *d, void *buffer, uint32_t n) {
    if (!fd_file_current(d)) return ERR_STALE_FILE;
    if (d->file.kind == FILE_KIND_DIR) return read_dir(fd, d, buffer, n);
    uint32_t size = d->file.size;
    if (d->offset >= size) return 0;
    if (n > size - d->offset) n = size - d->offset;
    uint32_t done = 0;
    while (done < n) {
        uint8_t *block;
        if (int32_t r = block_at(fd, d, d->offset, &block); r < 0) return r;
        uint32_t at = d->offset % FILE_BLOCK_SIZE;
        uint32_t k = n - done < FILE_BLOCK_SIZE - at ? n - done : FILE_BLOCK_SIZE - at;
        memcpy(static_cast<uint8_t *>(buffer) + done, block + at, k);
        done += k;
        d->offset += k;
    }
    return static_cast<int32_t>(done);
}

// A write that grows the file sets the size first (the server then hands out
// the new blocks). When a block cannot be had, the size goes back: to what
// it was when nothing was written, else to the end of what was, the count
// of which is returned (a short write).
int32_t file_write(int32_t fd, Fd *d, const void *bytes, uint32_t n) {
    if (!open_mode_writes(d->mode)) return ERR_READ_ONLY;
    if (!fd_file_current(d)) return ERR_STALE_FILE;
    if (d->file.kind == FILE_KIND_DIR) return ERR_IS_DIR;
    if (d->mode & OPEN_APPEND) d->offset = d->file.size;
    if (d->offset > FILE_SIZE_MAX || n > FILE_SIZE_MAX - d->offset) return ERR_FILE_TOO_BIG;
    uint32_t old_size = d->file.size;
    uint32_t end = d->offset + n;
    if (end > old_size) {
        if (int32_t r = depotreq_set_size(d->file.file_id, end); r < 0) return r;
        d->file.size = end;
    }
    uint32_t done = 0;
    while (done < n) {
        uint8_t *block;
        int32_t r = block_at(fd, d, d->offset, &block);
        uint32_t at = d->offset % FILE_BLOCK_SIZE;
        uint32_t k = n - done < FILE_BLOCK_SIZE - at ? n - done : FILE_BLOCK_SIZE - at;
        if (r == 0) {
            memcpy(block + at, static_cast<const uint8_t *>(bytes) + done, k);
            r = depotreq_dirty(d->file.file_id, d->offset - at);
        }
        if (r < 0) {
            uint32_t keep = d->offset > old_size ? d->offset : old_size;
            if (d->file.size > keep && depotreq_set_size(d->file.file_id, keep) == 0) {
                d->file.size = keep;
            }
            return done > 0 ? static_cast<int32_t>(done) : r;
        }
        done += k;
        d->offset += k;
    }
    return static_cast<int32_t>(n);
}

// The last close of a stale file says so: what was written since the server
// ended may not be on the disk.
int32_t file_close(int32_t, Fd *d, bool last) {
    if (!last) return 0;
    return fd_file_current(d) ? depotreq_close(d->file.file_id) : ERR_STALE_FILE;
}

// The absolute form of path, from the working directory.
int32_t absolute(const char *path, char (&out)[rt::PATH_SIZE]) {
    char cwd[rt::PATH_SIZE];
    if (int32_t r = syscall_get_env_dir(0, reinterpret_cast<uint32_t>(cwd)); r < 0) return r;
    return rt::resolve_path(cwd, path, out);
}

} // namespace

int32_t fd_file_block(int32_t fd, uint32_t offset, uint8_t **block) {
    Fd *d = fd_record(fd);
    if (!fd_file_current(d)) return ERR_STALE_FILE;
    return block_at(fd, d, offset, block);
}

// The server maps every open file's descriptor page too.
const Device file_device = {file_read, file_write, file_close, rt::FILE_KIND_REGULAR,
                            OPEN_REPLY_SERVER_MAPPINGS};

namespace rt {

int32_t open(const char *path, int32_t mode) {
    char full[PATH_SIZE];
    if (int32_t r = absolute(path, full); r < 0) return r;
    int32_t fd = fd_find_free();
    if (fd < 0) return fd;
    // The server's reply page becomes the descriptor page, shared across
    // fork like every descriptor page (OPEN_REPLY_PERM).
    auto server_mode = static_cast<uint32_t>(mode) & ~OPEN_APPEND;
    if (int32_t r = depotreq_open(full, server_mode, fd_page_va(fd)); r < 0) return r;
    Fd *d = fd_record(fd);
    d->device = DEVICE_FILE;
    d->mode = static_cast<uint32_t>(mode);
    memset(fd_window[fd], 0, sizeof fd_window[fd]);
    d->offset = 0;
    d->server = depotreq_server();
    return fd;
}

int32_t mkdir(const char *path) {
    char full[PATH_SIZE];
    if (int32_t r = absolute(path, full); r < 0) return r;
    return depotreq_create(full, FILE_KIND_DIR);
}

int32_t remove(const char *path) {
    char full[PATH_SIZE];
    if (int32_t r = absolute(path, full); r < 0) return r;
    return depotreq_remove(full);
}

int32_t sync() {
    return depotreq_sync();
}

int32_t getcwd(char *buffer) {
    return syscall_get_env_dir(0, reinterpret_cast<uint32_t>(buffer));
}

int32_t chdir(const char *path) {
    char full[PATH_SIZE];
    if (int32_t r = absolute(path, full); r < 0) return r;
    int32_t fd = open(full, OPEN_READ);
    if (fd < 0) return fd;
    FileStat st{};
    fstat(fd, &st);
    close(fd);
    if (st.kind != FILE_KIND_DIR) return ERR_NOT_DIR;
    return syscall_set_env_dir(0, reinterpret_cast<uint32_t>(full));
}

int32_t rename(const char *from, const char *to) {
    char full_from[PATH_SIZE], full_to[PATH_SIZE];
    if (int32_t r = absolute(from, full_from); r < 0) return r;
    if (int32_t r = absolute(to, full_to); r < 0) return r;
    return depotreq_rename(full_from, full_to);
}

} // namespace rt
