// fswriter: a write-heavy load for the power-cut test. Iteration i rewrites
// /w<i % 5> with fswriter_byte(i, ...) over fswriter_size(i) bytes, closes it,
// syncs, and then prints "synced <i>": everything up to i is on the disk once
// that line is out. Runs until the machine is stopped.
//
// The file server may end and start again meanwhile (the restart test ends it
// on purpose): a request it never answered fails with ERR_PEER_ENDED, and the
// new server knows none of the old one's file ids. Such an iteration is done
// again from its start, which is what any program that lost its server does.
#include <cstdint>

#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t REPLY_VA = 0x10000000;
constexpr uint32_t DATA_VA = 0x10100000;

// The host side of the test (board_fs_test.py, beside it) computes the same.
uint32_t fswriter_size(uint32_t i) {
    return (i * 7919u) % 40000u + 1;
}
constexpr uint32_t TRIES_PER_ITERATION = 8;

uint8_t fswriter_byte(uint32_t i, uint32_t offset) {
    return static_cast<uint8_t>((offset * 13u + i * 101u + (offset >> 9)) & 0xff);
}

// 0, or the error of the first request that failed.
int32_t write_one(uint32_t i) {
    char path[] = "/w0";
    path[2] = static_cast<char>('0' + i % 5);
    int32_t id = depotreq_open(path, OPEN_REWRITE, REPLY_VA);
    if (id < 0) return id;
    uint32_t size = fswriter_size(i);
    if (int32_t r = depotreq_set_size(id, size); r < 0) return r;
    auto *page = reinterpret_cast<uint8_t *>(DATA_VA);
    for (uint32_t off = 0; off < size; off += FILE_BLOCK_SIZE) {
        if (int32_t r = depotreq_map(id, off, DATA_VA); r < 0) return r;
        for (uint32_t k = 0; k < FILE_BLOCK_SIZE && off + k < size; k++) {
            page[k] = fswriter_byte(i, off + k);
        }
        if (int32_t r = depotreq_dirty(id, off); r < 0) return r;
    }
    syscall_mem_unmap(0, DATA_VA);
    if (int32_t r = depotreq_close(id); r < 0) return r;
    return depotreq_sync();
}

bool server_restarted(int32_t r) {
    return r == ERR_PEER_ENDED || r == ERR_BAD_FILE_ID;
}

} // namespace

int main() {
    for (uint32_t i = 0;; i++) {
        int32_t r = write_one(i);
        for (uint32_t tries = 1; server_restarted(r) && tries < TRIES_PER_ITERATION; tries++) {
            printf("fswriter: the server ended during iteration %u (%s); writing it again\n", i,
                   error_name(r));
            r = write_one(i);
        }
        if (r < 0) {
            printf("fswriter: iteration %u failed with %d\n", i, r);
            return 1;
        }
        printf("synced %u\n", i);
    }
}
