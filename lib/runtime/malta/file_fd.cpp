// Files through the file server: open maps the server's reply as the
// descriptor page; reads and writes go through the file's blocks, which the
// server maps into the descriptor's data slot on first use. A directory reads
// as its DirEntry records, free ones skipped.
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/depotreq.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/path.h"
#include "lib/trapstubs.h"

namespace {

// The block holding byte `offset`, mapped in the data slot.
int32_t block_at(int32_t fd, Fd *d, uint32_t offset, uint8_t **block) {
    uint32_t block_offset = offset - offset % FILE_BLOCK_SIZE;
    uint32_t va = fd_data_va(fd) + block_offset;
    if (!(page_entry(va) & PTE_VALID)) {
        if (int32_t r = depotreq_map(d->file.file_id, block_offset, va); r < 0) return r;
    }
    *block = reinterpret_cast<uint8_t *>(va);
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

int32_t file_write(int32_t fd, Fd *d, const void *bytes, uint32_t n) {
    if (!open_mode_writes(d->mode)) return ERR_READ_ONLY;
    if (!fd_file_current(d)) return ERR_STALE_FILE;
    if (d->file.kind == FILE_KIND_DIR) return ERR_IS_DIR;
    if (d->mode & OPEN_APPEND) d->offset = d->file.size;
    if (d->offset > FILE_SIZE_MAX || n > FILE_SIZE_MAX - d->offset) return ERR_FILE_TOO_BIG;
    uint32_t end = d->offset + n;
    if (end > d->file.size) {
        if (int32_t r = depotreq_set_size(d->file.file_id, end); r < 0) return r;
        d->file.size = end;
    }
    uint32_t done = 0;
    while (done < n) {
        uint8_t *block;
        if (int32_t r = block_at(fd, d, d->offset, &block); r < 0) return r;
        uint32_t at = d->offset % FILE_BLOCK_SIZE;
        uint32_t k = n - done < FILE_BLOCK_SIZE - at ? n - done : FILE_BLOCK_SIZE - at;
        memcpy(block + at, static_cast<const uint8_t *>(bytes) + done, k);
        if (int32_t r = depotreq_dirty(d->file.file_id, d->offset - at); r < 0) return r;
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
