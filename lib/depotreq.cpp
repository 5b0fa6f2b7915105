#include "lib/depotreq.h"

#include <bit>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/runtime/ipc.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

alignas(PAGE_SIZE) uint8_t depotreqbuf[PAGE_SIZE];

namespace {

// The map-permission panic names this fixed place, which programs' logs and
// their tests match on.
constexpr const char *PANIC_FILE = "lib/depotreq";
constexpr int MAP_PERM_PANIC_LINE = 74;

constexpr size_t PATH_LEN_MAX = DEPOTREQ_PATH_SIZE - 1;

// Fields are aligned little-endian words of the page (offsets are multiples
// of 4), each stored whole: earlier requests' bytes around them stay.
void put_word(size_t offset, uint32_t word) {
    static_assert(std::endian::native == std::endian::little);
    __builtin_memcpy(static_cast<uint8_t *>(__builtin_assume_aligned(depotreqbuf, PAGE_SIZE)) +
                         offset,
                     &word, sizeof word);
}

// The path and its NUL, `len` bytes before it, which the caller has checked
// fit the path field: whole words while they lie before the NUL (the source
// may be unaligned), then the last one to three bytes, so nothing after the
// NUL is written.
[[gnu::always_inline]] inline void put_path(const char *path, size_t len) {
    auto *d = static_cast<uint8_t *>(__builtin_assume_aligned(depotreqbuf, PAGE_SIZE)) +
              offsetof(PathRequest, path);
    const char *end = path + (len + 1) / sizeof(uint32_t) * sizeof(uint32_t);
    for (; path != end; path += sizeof(uint32_t), d += sizeof(uint32_t)) {
        uint32_t w;
        __builtin_memcpy(&w, path, sizeof w);
        __builtin_memcpy(d, &w, sizeof w);
    }
    switch ((len + 1) % sizeof(uint32_t)) {
    case 3: d[2] = static_cast<uint8_t>(path[2]); [[fallthrough]];
    case 2: d[1] = static_cast<uint8_t>(path[1]); [[fallthrough]];
    case 1: d[0] = static_cast<uint8_t>(path[0]); break;
    default: break;
    }
}

void put_file(uint32_t file_id, uint32_t arg) {
    put_word(offsetof(FileRequest, file_id), file_id);
    put_word(offsetof(FileRequest, arg), arg);
}

// How many times in a row a request finds no live server in slot 1, yielding
// between, before it gives up: the kernel starts a new server as soon as the
// old one ends, so only a server that failed to start again stays away.
constexpr uint32_t SERVER_ABSENT_TRIES = 1000;

// The server may change between requests (a restarted file server gets a new
// id), so its slot is read anew for every request.
uint32_t file_server_id() {
    return *reinterpret_cast<const volatile uint32_t *>(FILE_SERVER_ID_ADDR);
}

// A send that found no live server in slot 1: yields and tries again with
// the slot read anew, while it holds none that lives: 0 with *server the one
// it went to, or ERR_PEER_ENDED. Out of line: a request's usual path keeps
// none of its registers.
[[gnu::noinline]] int32_t send_again(uint32_t type, uint32_t *server) {
    for (uint32_t absent = 1;; absent++) {
        if (absent == SERVER_ABSENT_TRIES) return ERR_PEER_ENDED;
        syscall_yield();
        *server = file_server_id();
        int32_t r = ipc_deliver(*server, type,
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(depotreqbuf)),
                                DEPOTREQ_PAGE_PERM);
        if (r != ERR_BAD_ENV) return r;
    }
}

// Sends the request's page with the type code to the server slot 1 holds
// and waits for the reply of the server it went to, in one call (waiting
// while it is not receiving), passing over messages from anyone else. A
// server that ends first answers through the kernel, with ERR_PEER_ENDED.
// Inline in the requests made most (open, map, close), where it then shares
// their frame; the others call `request`.
[[gnu::always_inline]] inline int32_t request_inline(uint32_t type, uint32_t dstva,
                                                     uint32_t *perm) {
    uint32_t server = file_server_id();
    uint32_t value;
    uint32_t from = 0;
    int32_t r = ipc_deliver_and_recv(
        server, type, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(depotreqbuf)),
        DEPOTREQ_PAGE_PERM, dstva, &value, &from, perm);
    if (r == ERR_BAD_ENV) r = send_again(type, &server);
    if (r < 0) return r;
    while (from != server) value = ipc_recv(&from, dstva, perm);
    return static_cast<int32_t>(value);
}

[[gnu::noinline]] int32_t request(uint32_t type, uint32_t dstva, uint32_t *perm) {
    return request_inline(type, dstva, perm);
}

} // namespace

int32_t depotreq_open(const char *path, uint32_t arg, uint32_t dstva) {
    const size_t len = std::strlen(path);
    if (len > PATH_LEN_MAX) return ERR_BAD_PATH;
    put_path(path, len);
    put_word(offsetof(PathRequest, arg), arg);
    uint32_t perm; // the page's permission is the server's business
    return request_inline(DEPOTREQ_OPEN, dstva, &perm);
}

int32_t depotreq_map(uint32_t file_id, uint32_t arg, uint32_t dstva) {
    put_file(file_id, arg);
    uint32_t perm = 0;
    const int32_t r = request_inline(DEPOTREQ_MAP, dstva, &perm);
    if (r < 0) return r;
    if ((perm & ~DEPOTREQ_MAP_EXTRA_PERMS) != PTE_VALID) {
        _user_panic(PANIC_FILE, MAP_PERM_PANIC_LINE,
                    "depotreq_map: unexpected permissions %08x for dstva %08x", perm, dstva);
    }
    return 0;
}

int32_t depotreq_set_size(uint32_t file_id, uint32_t size) {
    put_file(file_id, size);
    return request(DEPOTREQ_SET_SIZE, 0, nullptr);
}

int32_t depotreq_close(uint32_t file_id) {
    put_word(offsetof(FileRequest, file_id), file_id);
    return request_inline(DEPOTREQ_CLOSE, 0, nullptr);
}

int32_t depotreq_dirty(uint32_t file_id, uint32_t arg) {
    put_file(file_id, arg);
    return request(DEPOTREQ_DIRTY, 0, nullptr);
}

int32_t depotreq_remove(const char *path) {
    const size_t len = std::strlen(path);
    if (len == 0 || len > PATH_LEN_MAX) return ERR_BAD_PATH;
    put_path(path, len);
    return request(DEPOTREQ_REMOVE, 0, nullptr);
}

int32_t depotreq_rename(const char *from, const char *to) {
    const size_t from_len = std::strlen(from), to_len = std::strlen(to);
    if (from_len == 0 || from_len > PATH_LEN_MAX || to_len == 0 || to_len > PATH_LEN_MAX) {
        return ERR_BAD_PATH;
    }
    put_path(from, from_len);
    std::strcpy(reinterpret_cast<char *>(depotreqbuf + offsetof(RenameRequest, to)), to);
    return request(DEPOTREQ_RENAME, 0, nullptr);
}

int32_t depotreq_sync() {
    return request(DEPOTREQ_SYNC, 0, nullptr);
}

int32_t depotreq_share(uint32_t file_id, uint32_t envid) {
    put_file(file_id, envid);
    return request(DEPOTREQ_SHARE, 0, nullptr);
}

// The reply's sender, kept in the caller's own record until the next
// message: no state of its own (a global would cost programs a page).
uint32_t depotreq_server() {
    return ipc_last_sender();
}

int32_t depotreq_create(const char *path, uint32_t arg) {
    // A longer path would run past the path field into arg and beyond.
    const size_t len = std::strlen(path);
    if (len > PATH_LEN_MAX) return ERR_BAD_PATH;
    put_path(path, len);
    put_word(offsetof(PathRequest, arg), arg);
    return request(DEPOTREQ_CREATE, 0, nullptr);
}
