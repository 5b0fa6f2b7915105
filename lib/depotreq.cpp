#include "lib/depotreq.h"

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

// Fields are stored bytewise, little-endian, at their record offsets: the
// buffer is raw bytes shared with the server, and earlier requests' bytes
// around them must stay.
void put_word(size_t offset, uint32_t word) {
    for (size_t i = 0; i < sizeof word; ++i) {
        depotreqbuf[offset + i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

// The caller has checked the length: the path and its NUL fit the path field.
void put_path(const char *path) {
    std::strcpy(reinterpret_cast<char *>(depotreqbuf + offsetof(PathRequest, path)), path);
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

// A first send found no live server in slot 1: yields and tries again with
// the slot read anew, while it holds none that lives: 0 with *server the one
// it went to, or ERR_PEER_ENDED.
int32_t send_again(uint32_t type, uint32_t *server) {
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

// Sends the request and waits for the reply of the server it went to,
// passing over messages from anyone else. A server that ends first answers
// through the kernel, with ERR_PEER_ENDED.
int32_t request(uint32_t type, uint32_t dstva, uint32_t *perm) {
    // The request and the wait for its answer in one call, while the server
    // in slot 1 lives; else as a send, then a receive.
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

} // namespace

int32_t depotreq_open(const char *path, uint32_t arg, uint32_t dstva) {
    if (std::strlen(path) > PATH_LEN_MAX) return ERR_BAD_PATH;
    put_path(path);
    put_word(offsetof(PathRequest, arg), arg);
    uint32_t perm; // the page's permission is the server's business
    return request(DEPOTREQ_OPEN, dstva, &perm);
}

int32_t depotreq_map(uint32_t file_id, uint32_t arg, uint32_t dstva) {
    put_file(file_id, arg);
    uint32_t perm = 0;
    const int32_t r = request(DEPOTREQ_MAP, dstva, &perm);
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
    return request(DEPOTREQ_CLOSE, 0, nullptr);
}

int32_t depotreq_dirty(uint32_t file_id, uint32_t arg) {
    put_file(file_id, arg);
    return request(DEPOTREQ_DIRTY, 0, nullptr);
}

int32_t depotreq_remove(const char *path) {
    const size_t len = std::strlen(path);
    if (len == 0 || len > PATH_LEN_MAX) return ERR_BAD_PATH;
    put_path(path);
    return request(DEPOTREQ_REMOVE, 0, nullptr);
}

int32_t depotreq_rename(const char *from, const char *to) {
    const size_t from_len = std::strlen(from), to_len = std::strlen(to);
    if (from_len == 0 || from_len > PATH_LEN_MAX || to_len == 0 || to_len > PATH_LEN_MAX) {
        return ERR_BAD_PATH;
    }
    put_path(from);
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
    if (std::strlen(path) > PATH_LEN_MAX) return ERR_BAD_PATH;
    put_path(path);
    put_word(offsetof(PathRequest, arg), arg);
    return request(DEPOTREQ_CREATE, 0, nullptr);
}
