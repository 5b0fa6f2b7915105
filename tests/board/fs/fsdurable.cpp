// fsdurable: changes that no close or sync commits, for the test that cuts
// the power after the server's commit delay. Writes /dx and /dsz (their
// closes commit), says "ready", then removes /dx, makes the directory /dd,
// creates /dt and shrinks /dsz to 10 bytes through a descriptor it keeps
// open, says "changed", and stays runnable without another request.
#include <cstdint>

#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t REPLY_VA = 0x10000000;
constexpr uint32_t DATA_VA = 0x10100000;

int32_t write_file(const char *path, uint32_t size) {
    int32_t id = depotreq_open(path, OPEN_REWRITE, REPLY_VA);
    if (id < 0) return id;
    if (int32_t r = depotreq_set_size(id, size); r < 0) return r;
    for (uint32_t off = 0; off < size; off += FILE_BLOCK_SIZE) {
        if (int32_t r = depotreq_map(id, off, DATA_VA); r < 0) return r;
        for (uint32_t k = 0; k < FILE_BLOCK_SIZE; k++) {
            reinterpret_cast<uint8_t *>(DATA_VA)[k] = static_cast<uint8_t>('a' + (off + k) % 26);
        }
        if (int32_t r = depotreq_dirty(id, off); r < 0) return r;
    }
    syscall_mem_unmap(0, DATA_VA);
    int32_t r = depotreq_close(id);
    syscall_mem_unmap(0, REPLY_VA);
    return r;
}

int32_t change() {
    if (int32_t r = depotreq_remove("/dx"); r < 0) return r;
    if (int32_t r = depotreq_create("/dd", FILE_KIND_DIR); r < 0) return r;
    if (int32_t r = depotreq_create("/dt", FILE_KIND_REGULAR); r < 0) return r;
    int32_t id = depotreq_open("/dsz", OPEN_WRITE, REPLY_VA);
    if (id < 0) return id;
    return depotreq_set_size(id, 10); // kept open: no close commits it
}

} // namespace

int main() {
    int32_t r = write_file("/dx", 100);
    if (r == 0) r = write_file("/dsz", 3 * FILE_BLOCK_SIZE);
    if (r < 0) {
        printf("fsdurable: FAIL - writing the files: %s\n", error_name(r));
        return 1;
    }
    printf("fsdurable: ready\n");
    if ((r = change()) < 0) {
        printf("fsdurable: FAIL - a change: %s\n", error_name(r));
        return 1;
    }
    printf("fsdurable: changed\n");
    for (;;) syscall_yield();
}
