// fstest: the file server on the board, through depotreq. `fstest` writes,
// reads back, maps, resizes and removes files and leaves /persist behind;
// `fstest_again`, booted later on the same disk, finds /persist intact. One
// line per failed check, then a verdict line.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/runtime/ipc.h"
#include "lib/runtime/process.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t REPLY_VA = 0x10000000; // open replies
constexpr uint32_t DATA_VA = 0x10100000;  // mapped file blocks, one page each
constexpr uint32_t PERSIST_SIZE = 3 * FILE_BLOCK_SIZE + 100;

uint32_t failures;

void check(const char *what, int32_t got, int32_t expected) {
    if (got != expected) {
        printf("FAIL - %s: got %d expected %d\n", what, got, expected);
        failures++;
    }
}

uint8_t *page(uint32_t i) {
    return reinterpret_cast<uint8_t *>(DATA_VA + i * FILE_BLOCK_SIZE);
}

uint8_t byte_at(uint32_t seed, uint32_t i) {
    return static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xff);
}

// Opens and returns the id; the reply page's size in *size.
int32_t open_file(const char *path, uint32_t mode, uint32_t *size = nullptr) {
    int32_t id = depotreq_open(path, mode, REPLY_VA);
    if (id >= 0 && size != nullptr) *size = reinterpret_cast<const OpenReply *>(REPLY_VA)->size;
    return id;
}

// Writes `size` bytes of pattern `seed` through mapped blocks; closes.
void write_pattern(const char *path, uint32_t seed, uint32_t size) {
    int32_t id = open_file(path, OPEN_REWRITE);
    check("open for writing", id >= 0 ? 0 : id, 0);
    if (id < 0) return;
    check("set_size", depotreq_set_size(id, size), 0);
    for (uint32_t b = 0; b * FILE_BLOCK_SIZE < size; b++) {
        check("map for writing", depotreq_map(id, b * FILE_BLOCK_SIZE, DATA_VA + b * PAGE_SIZE), 0);
        for (uint32_t i = 0; i < FILE_BLOCK_SIZE && b * FILE_BLOCK_SIZE + i < size; i++) {
            page(b)[i] = byte_at(seed, b * FILE_BLOCK_SIZE + i);
        }
        check("dirty", depotreq_dirty(id, b * FILE_BLOCK_SIZE), 0);
        syscall_mem_unmap(0, DATA_VA + b * PAGE_SIZE);
    }
    check("close after writing", depotreq_close(id), 0);
}

// Reads the file back through mapped blocks: 0 when it holds the pattern.
void expect_pattern(const char *what, const char *path, uint32_t seed, uint32_t size) {
    uint32_t got_size = 0;
    int32_t id = open_file(path, OPEN_READ, &got_size);
    check(what, id >= 0 ? 0 : id, 0);
    if (id < 0) return;
    check(what, static_cast<int32_t>(got_size), static_cast<int32_t>(size));
    uint32_t wrong = 0;
    for (uint32_t b = 0; b * FILE_BLOCK_SIZE < got_size; b++) {
        check("map for reading", depotreq_map(id, b * FILE_BLOCK_SIZE, DATA_VA), 0);
        for (uint32_t i = 0; i < FILE_BLOCK_SIZE && b * FILE_BLOCK_SIZE + i < got_size; i++) {
            wrong += page(0)[i] != byte_at(seed, b * FILE_BLOCK_SIZE + i);
        }
        syscall_mem_unmap(0, DATA_VA);
    }
    check(what, static_cast<int32_t>(wrong), 0);
    check("close after reading", depotreq_close(id), 0);
}

uint32_t server_id() {
    return *reinterpret_cast<const volatile uint32_t *>(FILE_SERVER_ID_ADDR);
}

// Requests no depotreq call would make: the server answers each with an error.
void bad_requests() {
    uint32_t from = 0;
    ipc_send(server_id(), DEPOTREQ_OPEN, 0, 0); // without its page
    check("a request without its page", static_cast<int32_t>(ipc_recv(&from, 0, nullptr)),
          ERR_INVALID);
    ipc_send(server_id(), 99, reinterpret_cast<uint32_t>(depotreqbuf), DEPOTREQ_PAGE_PERM);
    check("an unknown request", static_cast<int32_t>(ipc_recv(&from, 0, nullptr)), ERR_INVALID);
    // A client that ends before its answer: the server drops it and goes on.
    int32_t child = fork();
    if (child == 0) {
        ipc_send(server_id(), DEPOTREQ_SYNC, reinterpret_cast<uint32_t>(depotreqbuf),
                 DEPOTREQ_PAGE_PERM);
        exit(0);
    }
    check("fork", child > 0 ? 0 : child, 0);
    for (int i = 0; i < 50; i++) syscall_yield();
    check("a request after a client ended", depotreq_sync(), 0);
}

void first_boot() {
    bad_requests();
    write_pattern("/t1", 1, 10000);
    expect_pattern("read back /t1", "/t1", 1, 10000);

    // Shrinking and growing again: the tail reads as zeros.
    int32_t id = open_file("/t1", OPEN_READ_WRITE);
    check("resize down", depotreq_set_size(id, 100), 0);
    check("resize up", depotreq_set_size(id, 5000), 0);
    check("map after resize", depotreq_map(id, 0, DATA_VA), 0);
    check("kept byte", page(0)[99], byte_at(1, 99));
    check("zeroed byte", page(0)[100], 0);
    check("close after resize", depotreq_close(id), 0);
    check("map a closed file", depotreq_map(id, 0, DATA_VA), ERR_BAD_FILE_ID);
    syscall_mem_unmap(0, DATA_VA);

    check("create a directory", depotreq_create("/tdir", FILE_KIND_DIR), 0);
    check("create inside it", depotreq_create("/tdir/x", FILE_KIND_REGULAR), 0);
    check("create again", depotreq_create("/tdir/x", FILE_KIND_REGULAR), ERR_EXISTS);
    check("remove a full directory", depotreq_remove("/tdir"), ERR_NOT_EMPTY);
    check("remove through ..", depotreq_remove("/tdir/../tdir/./x"), 0);
    check("remove the directory", depotreq_remove("/tdir"), 0);
    check("remove /t1", depotreq_remove("/t1"), 0);
    check("open a removed file", open_file("/t1", OPEN_READ), ERR_NOT_FOUND);
    check("open under a file", open_file("/sbin/fs/x", OPEN_READ), ERR_NOT_DIR);

    // The build put the programs in /bin.
    uint32_t size = 0;
    id = open_file("/sbin/fs", OPEN_READ, &size);
    check("open /sbin/fs", id >= 0 ? 0 : id, 0);
    check("map /sbin/fs", depotreq_map(id, 0, DATA_VA), 0);
    check("/sbin/fs is an ELF file", std::memcmp(page(0), "\177ELF", 4), 0);
    check("close /sbin/fs", depotreq_close(id), 0);
    syscall_mem_unmap(0, DATA_VA);

    write_pattern("/persist", 42, PERSIST_SIZE);
    check("sync", depotreq_sync(), 0);
}

} // namespace

// fstest_again is this program built with FSTEST_AGAIN=1.
#ifndef FSTEST_AGAIN
#define FSTEST_AGAIN 0
#endif

int main() {
    const char *name = FSTEST_AGAIN ? "fstest_again" : "fstest";
    if (FSTEST_AGAIN) {
        expect_pattern("/persist after a reboot", "/persist", 42, PERSIST_SIZE);
    } else {
        first_boot();
    }
    if (failures == 0) {
        printf("%s: all passed\n", name);
    } else {
        printf("%s: %u failed\n", name, failures);
    }
    return 0;
}
