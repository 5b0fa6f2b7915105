// fswriter: a write-heavy load for the power-cut test. Iteration i rewrites
// /w<i % 5> with fswriter_byte(i, ...) over fswriter_size(i) bytes, closes it,
// syncs, and then prints "synced <i>": everything up to i is on the disk once
// that line is out. Runs until the machine is stopped.
#include <cstdint>

#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t REPLY_VA = 0x10000000;
constexpr uint32_t DATA_VA = 0x10100000;

// The host side of the test (tests/fs/board_power_cut.py) computes the same.
uint32_t fswriter_size(uint32_t i) {
    return (i * 7919u) % 40000u + 1;
}
uint8_t fswriter_byte(uint32_t i, uint32_t offset) {
    return static_cast<uint8_t>((offset * 13u + i * 101u + (offset >> 9)) & 0xff);
}

bool write_one(uint32_t i) {
    char path[] = "/w0";
    path[2] = static_cast<char>('0' + i % 5);
    int32_t id = depotreq_open(path, OPEN_REWRITE, REPLY_VA);
    if (id < 0) return false;
    uint32_t size = fswriter_size(i);
    if (depotreq_set_size(id, size) < 0) return false;
    auto *page = reinterpret_cast<uint8_t *>(DATA_VA);
    for (uint32_t off = 0; off < size; off += FILE_BLOCK_SIZE) {
        if (depotreq_map(id, off, DATA_VA) < 0) return false;
        for (uint32_t k = 0; k < FILE_BLOCK_SIZE && off + k < size; k++) {
            page[k] = fswriter_byte(i, off + k);
        }
        if (depotreq_dirty(id, off) < 0) return false;
    }
    syscall_mem_unmap(0, DATA_VA);
    return depotreq_close(id) == 0 && depotreq_sync() == 0;
}

} // namespace

int main() {
    for (uint32_t i = 0;; i++) {
        if (!write_one(i)) {
            printf("fswriter: iteration %u failed\n", i);
            return 1;
        }
        printf("synced %u\n", i);
    }
}
