// Pipes: both ends map the ring's pages in their data slot. Who is still there
// is read from reference counts: the ring page's count is the sum of the two
// ends' descriptor counts (fd.h keeps it never below), so the other end is
// gone everywhere when this end's count equals the ring's. Every page of the
// ring is mapped wherever its first is, so the first page's count stands for
// the ring's.
#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/framecount.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/pipe_ring.h"
#include "lib/trapstubs.h"

namespace {

PipeRing *ring_of(int32_t fd) {
    return reinterpret_cast<PipeRing *>(fd_data_va(fd));
}

// The two counts cannot be read at once: another environment may close or
// duplicate an end between the reads. Reading this end's count on both sides
// of the ring's, and trying again when it moved, keeps a count that moved
// from looking like the other end's departure. Counts that differ need no
// second read: the ring's is never below the two ends' together, so they
// differ while the other end is there (or an end is being duplicated, which
// the next look sees through), and a write checks at every call.
bool other_end_closed(int32_t fd) {
    for (;;) {
        uint32_t mine = framecount(fd_page_va(fd));
        if (framecount(fd_data_va(fd)) != mine) return false;
        if (framecount(fd_page_va(fd)) == mine) return true;
    }
}

int32_t pipe_read(int32_t fd, Fd *, void *buffer, uint32_t n) {
    PipeRing *p = ring_of(fd);
    while (pipe_ring_used(p) == 0) {
        // Closed and drained: the end. A writer that wrote and left is seen
        // only after its bytes, which it put in before it closed.
        if (other_end_closed(fd) && pipe_ring_used(p) == 0) return 0;
        syscall_yield();
    }
    return static_cast<int32_t>(pipe_ring_take(p, static_cast<uint8_t *>(buffer), n));
}

int32_t pipe_write(int32_t fd, Fd *, const void *bytes, uint32_t n) {
    PipeRing *p = ring_of(fd);
    const auto *from = static_cast<const uint8_t *>(bytes);
    if (n == 0) return 0;
    uint32_t done = 0;
    for (;;) {
        if (other_end_closed(fd)) return done > 0 ? static_cast<int32_t>(done) : ERR_PIPE_CLOSED;
        done += pipe_ring_put(p, from + done, n - done);
        if (done == n) return static_cast<int32_t>(n);
        // Full: the reader runs, and takes what it can before it yields back.
        syscall_yield();
    }
}

int32_t pipe_close(int32_t, Fd *, bool) {
    return 0;
}

// The ring's pages at rfd's data slot, each shared at wfd's too.
int32_t map_ring(int32_t rfd, int32_t wfd) {
    constexpr Pte perm = PTE_VALID | PTE_DIRTY | PTE_SHARED;
    for (uint32_t i = 0; i < PIPE_RING_PAGES; i++) {
        uint32_t offset = i * PAGE_SIZE;
        if (int32_t r = syscall_mem_alloc(0, fd_data_va(rfd) + offset, perm); r < 0) return r;
        if (int32_t r =
                syscall_mem_map(0, fd_data_va(rfd) + offset, 0, fd_data_va(wfd) + offset, perm);
            r < 0) {
            return r;
        }
    }
    return 0;
}

} // namespace

const Device pipe_device = {pipe_read, pipe_write, pipe_close, rt::FILE_KIND_PIPE, 0};

namespace rt {

int32_t pipe(int32_t fds[2]) {
    int32_t rfd = fd_find_free();
    if (rfd < 0) return rfd;
    if (int32_t r = fd_alloc_page(rfd); r < 0) return r;
    int32_t wfd = fd_find_free();
    int32_t r = wfd;
    if (wfd >= 0) r = map_ring(rfd, wfd);
    if (r >= 0) r = fd_alloc_page(wfd);
    if (r < 0) {
        syscall_mem_unmap(0, fd_page_va(rfd));
        fd_unmap_data(rfd);
        if (wfd >= 0) fd_unmap_data(wfd);
        return r;
    }
    *fd_record(rfd) = Fd{{}, DEVICE_PIPE, OPEN_READ, 0, 0};
    *fd_record(wfd) = Fd{{}, DEVICE_PIPE, OPEN_WRITE, 0, 0};
    fds[0] = rfd;
    fds[1] = wfd;
    return 0;
}

} // namespace rt
