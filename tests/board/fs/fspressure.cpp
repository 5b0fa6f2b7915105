// fspressure: clients that press the file server, beside one that must be
// served throughout. Built four times, one role each (FSPRESSURE_ROLE):
//   fsdeaf    sends opens and never receives their answers, staying runnable;
//   fshog     opens as many files and maps as many blocks as it is allowed,
//             says where it was stopped and with what, and keeps them;
//   fsflood   opens and closes as fast as it can, forever;
//   fsvictim  rounds of ordinary work (read a program's first block, write,
//             close, remove), a line per round, then a verdict.
// The board test (board_pressure_test.py, beside it) times the victim's lines.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

#define ROLE_DEAF 1
#define ROLE_HOG 2
#define ROLE_FLOOD 3
#define ROLE_VICTIM 4

namespace {

constexpr uint32_t REPLY_VA = 0x10000000;
constexpr uint32_t DATA_VA = 0x10100000;
constexpr uint32_t HOG_REPLIES_VA = 0x20000000; // a page per open file
constexpr uint32_t HOG_BLOCKS_VA = 0x30000000;  // a page per mapped block
constexpr uint32_t HOG_FILE_BLOCKS = 400;       // more than any share of the cache
constexpr uint32_t VICTIM_ROUNDS = 100;
constexpr uint32_t VICTIM_BYTES = 3 * FILE_BLOCK_SIZE + 100;

[[maybe_unused, noreturn]] void deaf() {
    const auto *server = reinterpret_cast<const volatile uint32_t *>(FILE_SERVER_ID_ADDR);
    auto *r = reinterpret_cast<PathRequest *>(depotreqbuf);
    __builtin_memcpy(r->path, "/bin/sh", 8);
    r->arg = OPEN_READ;
    uint32_t va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(depotreqbuf));
    for (uint32_t sent = 0;; sent++) {
        while (syscall_ipc_try_send(*server, DEPOTREQ_OPEN, va, DEPOTREQ_PAGE_PERM) < 0) {
            syscall_yield();
        }
        if (sent == 0) printf("fsdeaf: sending, never receiving\n");
        for (uint32_t k = 0; k < 50; k++) syscall_yield();
    }
}

[[maybe_unused]] int32_t hog() {
    int32_t big = depotreq_open("/hog", OPEN_REWRITE, HOG_REPLIES_VA);
    if (big < 0) return big;
    if (int32_t r = depotreq_set_size(big, HOG_FILE_BLOCKS * FILE_BLOCK_SIZE); r < 0) return r;
    uint32_t mapped = 0;
    int32_t map_error = 0;
    for (; mapped < HOG_FILE_BLOCKS; mapped++) {
        map_error = depotreq_map(big, mapped * FILE_BLOCK_SIZE, HOG_BLOCKS_VA + mapped * PAGE_SIZE);
        if (map_error < 0) break;
    }
    uint32_t opened = 1;
    int32_t open_error = 0;
    for (; opened < 1024; opened++) {
        open_error = depotreq_open("/bin/sh", OPEN_READ, HOG_REPLIES_VA + opened * PAGE_SIZE);
        if (open_error < 0) break;
    }
    printf("fshog: %u files open, then %s; %u blocks mapped, then %s\n", opened,
           error_name(open_error), mapped, error_name(map_error));
    if (open_error != ERR_TOO_MANY_OPEN || map_error != ERR_CACHE_SHARE) {
        printf("fshog: FAIL - not stopped by its limits\n");
    }
    for (;;) syscall_ipc_recv(0); // keeps everything: nobody sends to it
}

[[maybe_unused, noreturn]] void flood() {
    for (uint32_t n = 1;; n++) {
        int32_t id = depotreq_open("/bin/sh", OPEN_READ, REPLY_VA);
        if (id >= 0) depotreq_close(static_cast<uint32_t>(id));
        syscall_mem_unmap(0, REPLY_VA);
        if (n % 200 == 0) printf("fsflood: %u opens\n", n);
    }
}

// One round; 0 or the error of the step that failed, named in *step.
[[maybe_unused]] int32_t victim_round(const char **step) {
    *step = "open /bin/sh";
    int32_t id = depotreq_open("/bin/sh", OPEN_READ, REPLY_VA);
    if (id < 0) return id;
    *step = "map /bin/sh";
    if (int32_t r = depotreq_map(id, 0, DATA_VA); r < 0) return r;
    *step = "read /bin/sh";
    if (*reinterpret_cast<const uint32_t *>(DATA_VA) != 0x464c457f) return ERR_CORRUPT; // ELF
    syscall_mem_unmap(0, DATA_VA);
    *step = "close /bin/sh";
    if (int32_t r = depotreq_close(id); r < 0) return r;
    syscall_mem_unmap(0, REPLY_VA);
    *step = "write /victim";
    if ((id = depotreq_open("/victim", OPEN_REWRITE, REPLY_VA)) < 0) return id;
    if (int32_t r = depotreq_set_size(id, VICTIM_BYTES); r < 0) return r;
    for (uint32_t off = 0; off < VICTIM_BYTES; off += FILE_BLOCK_SIZE) {
        if (int32_t r = depotreq_map(id, off, DATA_VA); r < 0) return r;
        *reinterpret_cast<uint32_t *>(DATA_VA) = off;
        if (int32_t r = depotreq_dirty(id, off); r < 0) return r;
    }
    syscall_mem_unmap(0, DATA_VA);
    *step = "close /victim";
    if (int32_t r = depotreq_close(id); r < 0) return r;
    syscall_mem_unmap(0, REPLY_VA);
    *step = "remove /victim";
    return depotreq_remove("/victim");
}

[[maybe_unused]] int victim() {
    for (uint32_t i = 0; i < VICTIM_ROUNDS; i++) {
        const char *step = "";
        if (int32_t r = victim_round(&step); r < 0) {
            printf("fsvictim: FAIL round %u: %s: %s\n", i, step, error_name(r));
            return 1;
        }
        printf("fsvictim: round %u\n", i);
    }
    printf("fsvictim: all %u rounds, no error\n", VICTIM_ROUNDS);
    return 0;
}

} // namespace

int main() {
#if FSPRESSURE_ROLE == ROLE_DEAF
    deaf();
#elif FSPRESSURE_ROLE == ROLE_HOG
    int32_t r = hog();
    printf("fshog: FAIL - %s\n", error_name(r));
    return 1;
#elif FSPRESSURE_ROLE == ROLE_FLOOD
    flood();
#elif FSPRESSURE_ROLE == ROLE_VICTIM
    return victim();
#else
#error "FSPRESSURE_ROLE names no role"
#endif
}
