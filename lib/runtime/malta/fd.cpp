// The descriptor table and the operations every kind of descriptor shares.
#include "lib/runtime/malta/fd.h"

#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/depotreq.h"
#include "lib/framecount.h"
#include "lib/runtime/console_take.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/trapstubs.h"

namespace {

constexpr const Device *DEVICES[DEVICE_COUNT] = {&console_device, &pipe_device, &file_device};

const Device *device_of(const Fd *d) {
    return d->device < DEVICE_COUNT ? DEVICES[d->device] : nullptr;
}

constexpr Pte FD_PAGE_PERM = PTE_VALID | PTE_DIRTY | PTE_SHARED;

// Calls f(va, pte) for each mapped page of a descriptor's data slot.
template <typename F> int32_t for_each_data_page(int32_t fd, F f) {
    return for_each_mapped_page(fd_data_va(fd), fd_data_va(fd) + FD_DATA_SPAN, f);
}

// Ends fd's use of its descriptor: the device learns whether it was the last
// one anywhere, and the descriptor page goes; the data stays to the caller.
int32_t release(int32_t fd, Fd *d) {
    const Device *device = device_of(d);
    int32_t r = device->close(fd, d, framecount(fd_page_va(fd)) == 1 + device->other_mappings);
    syscall_mem_unmap(0, fd_page_va(fd));
    return r;
}

// Maps what `from` holds (data, then the descriptor page) at descriptor `to`
// of env `dst` (0: the caller). A file's blocks stay: the window they are in
// is the caller's own, and `to` maps its blocks when it reads them.
int32_t share_descriptor(int32_t from, uint32_t dst, int32_t to) {
    if (fd_record(from)->device == DEVICE_FILE) {
        return syscall_mem_map(0, fd_page_va(from), dst, fd_page_va(to), FD_PAGE_PERM);
    }
    int32_t shift = static_cast<int32_t>(fd_data_va(to) - fd_data_va(from));
    int32_t r = for_each_data_page(from, [&](uint32_t va, Pte pte) {
        return syscall_mem_map(0, va, dst, va + static_cast<uint32_t>(shift),
                               pte & PTE_USER_SETTABLE);
    });
    if (r < 0) return r;
    return syscall_mem_map(0, fd_page_va(from), dst, fd_page_va(to), FD_PAGE_PERM);
}

} // namespace

uint32_t fd_window[FD_MAX][FD_WINDOW_BLOCKS];

Fd *fd_lookup(int32_t fd) {
    if (fd < 0 || fd >= FD_MAX) return nullptr;
    if (!(page_entry(fd_page_va(fd)) & PTE_VALID)) return nullptr;
    Fd *d = fd_record(fd);
    return device_of(d) != nullptr ? d : nullptr;
}

int32_t fd_find_free() {
    for (int32_t fd = 0; fd < FD_MAX; fd++) {
        if (!(page_entry(fd_page_va(fd)) & PTE_VALID)) return fd;
    }
    return ERR_TOO_MANY_FDS;
}

int32_t fd_alloc_page(int32_t fd) {
    // A fresh page from the kernel is zeroed.
    return syscall_mem_alloc(0, fd_page_va(fd), FD_PAGE_PERM);
}

void fd_unmap_data(int32_t fd) {
    for_each_data_page(fd, [](uint32_t va, Pte) { return syscall_mem_unmap(0, va); });
    memset(fd_window[fd], 0, sizeof fd_window[fd]);
}

int32_t fd_share_all(uint32_t child, int32_t except) {
    for (int32_t fd = 0; fd < FD_MAX; fd++) {
        if (fd == except || fd_lookup(fd) == nullptr) continue;
        if (int32_t r = share_descriptor(fd, child, fd); r < 0) return r;
    }
    if (int32_t r = console_session_share(child); r < 0) return r;
    return fd_share_files(child, except);
}

int32_t fd_share_files(uint32_t child, int32_t except) {
    uint32_t shared[FD_MAX]; // ids asked for already: dup'ed descriptors share one
    uint32_t count = 0;
    // Only the descriptors there are: most programs have two or three.
    return for_each_mapped_page(FD_TABLE_VA, FD_TABLE_END, [&](uint32_t va, Pte) {
        auto fd = static_cast<int32_t>((va - FD_TABLE_VA) / PAGE_SIZE);
        const Fd *d = fd_record(fd);
        if (fd == except || d->device != DEVICE_FILE || !fd_file_current(d)) return 0;
        uint32_t id = d->file.file_id;
        for (uint32_t i = 0; i < count; i++) {
            if (shared[i] == id) return 0;
        }
        shared[count++] = id;
        int32_t r = depotreq_share(id, child);
        // Closed by another holder, or the server ended meanwhile: the
        // descriptor is dead for us too, and the child gets it as it is.
        return r == ERR_BAD_FILE_ID || r == ERR_PEER_ENDED ? 0 : r;
    });
}

bool fd_file_current(const Fd *d) {
    return d->server == *reinterpret_cast<const volatile uint32_t *>(FILE_SERVER_ID_ADDR);
}

void fd_console_if_none() {
    for (int32_t fd = 0; fd < FD_MAX; fd++) {
        if (page_entry(fd_page_va(fd)) & PTE_VALID) return;
    }
    if (fd_alloc_page(0) < 0) return;
    fd_record(0)->device = DEVICE_CONSOLE;
    fd_record(0)->mode = OPEN_READ_WRITE;
    rt::dup(0, 1);
}

void fd_close_all() {
    // The data pages go with the address space, after the descriptor pages
    // (fd.h), so the counts stay right without unmapping them one by one.
    for (int32_t fd = 0; fd < FD_MAX; fd++) {
        if (Fd *d = fd_lookup(fd); d != nullptr) release(fd, d);
    }
}

namespace rt {

int32_t read(int32_t fd, void *buffer, uint32_t n) {
    Fd *d = fd_lookup(fd);
    if (d == nullptr) return ERR_BAD_FD;
    if (n == 0) return 0;
    return device_of(d)->read(fd, d, buffer, n);
}

int32_t write(int32_t fd, const void *bytes, uint32_t n) {
    Fd *d = fd_lookup(fd);
    if (d == nullptr) return ERR_BAD_FD;
    if (n == 0) return 0;
    return device_of(d)->write(fd, d, bytes, n);
}

int32_t close(int32_t fd) {
    Fd *d = fd_lookup(fd);
    if (d == nullptr) return ERR_BAD_FD;
    int32_t r = release(fd, d);
    fd_unmap_data(fd);
    return r;
}

int32_t dup(int32_t oldfd, int32_t newfd) {
    if (fd_lookup(oldfd) == nullptr || newfd < 0 || newfd >= FD_MAX) return ERR_BAD_FD;
    if (oldfd == newfd) return newfd;
    if (fd_lookup(newfd) != nullptr) close(newfd);
    if (int32_t r = share_descriptor(oldfd, 0, newfd); r < 0) {
        syscall_mem_unmap(0, fd_page_va(newfd));
        fd_unmap_data(newfd);
        return r;
    }
    return newfd;
}

int32_t fstat(int32_t fd, FileStat *stat) {
    Fd *d = fd_lookup(fd);
    if (d == nullptr) return ERR_BAD_FD;
    const Device *device = device_of(d);
    stat->kind = device == &file_device ? d->file.kind : device->kind;
    stat->size = device == &file_device ? d->file.size : 0;
    return 0;
}

} // namespace rt
