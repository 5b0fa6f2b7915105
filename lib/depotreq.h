// The file-system client: each file operation becomes one request message to
// the file server (the environment in slot 1 of the environment array) and
// waits for its one reply. The arguments travel in depotreqbuf, whose page is
// sent along with the message, so the kernel never copies them.
//
// The server may end and be started again in slot 1 with a new id. A request
// goes to whichever server the slot holds when it is sent: while the slot
// holds none that lives, it waits (yielding) for one, and gives up with
// ERR_PEER_ENDED when none comes; a request whose server ends before
// answering gets ERR_PEER_ENDED from the kernel. File ids are the server's
// that gave them out: depotreq_server says which one answered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/memory_map.h"

// Request type codes: the value of a request message.
constexpr uint32_t DEPOTREQ_OPEN = 0;
constexpr uint32_t DEPOTREQ_MAP = 1;
constexpr uint32_t DEPOTREQ_SET_SIZE = 2;
constexpr uint32_t DEPOTREQ_CLOSE = 3;
constexpr uint32_t DEPOTREQ_DIRTY = 4;
constexpr uint32_t DEPOTREQ_REMOVE = 5;
constexpr uint32_t DEPOTREQ_SYNC = 6;
constexpr uint32_t DEPOTREQ_CREATE = 7;
constexpr uint32_t DEPOTREQ_SHARE = 8; // a FileRequest: arg is the environment made a holder
// A RenameRequest. It moves the entry at `from` to `to` in one log
// transaction, committed before the reply: a success is on the disk, and a
// power cut at any moment leaves the file under exactly one of the two names.
constexpr uint32_t DEPOTREQ_RENAME = 9;

constexpr uint32_t DEPOTREQ_PAGE_PERM = 0x100;       // sent with the request page every time
constexpr uint32_t DEPOTREQ_MAP_EXTRA_PERMS = 0x102; // a map reply may carry these besides valid

constexpr size_t DEPOTREQ_PATH_SIZE = 1024; // bytes of the path field, NUL included

// The request page as path requests (open, remove, create) fill it.
struct PathRequest {
    char path[DEPOTREQ_PATH_SIZE]; // NUL-terminated; bytes after the NUL are left as they were
    uint32_t arg;
};

// The request page as requests about an open file (map, set_size, close,
// dirty, share) fill it.
struct FileRequest {
    uint32_t file_id;
    uint32_t arg;
};

// The request page as rename fills it: the source where PathRequest's path
// is, the target after PathRequest's arg (which rename does not read).
struct RenameRequest {
    char from[DEPOTREQ_PATH_SIZE]; // each NUL-terminated within its field
    uint32_t unused;
    char to[DEPOTREQ_PATH_SIZE];
};

static_assert(offsetof(PathRequest, path) == 0 && offsetof(PathRequest, arg) == 1024);
static_assert(sizeof(PathRequest) == 1028 && sizeof(PathRequest) <= PAGE_SIZE);
static_assert(offsetof(FileRequest, file_id) == 0 && offsetof(FileRequest, arg) == 4);
static_assert(sizeof(FileRequest) == 8);
static_assert(offsetof(RenameRequest, from) == offsetof(PathRequest, path));
static_assert(offsetof(RenameRequest, to) == 1028 && sizeof(RenameRequest) == 2052);
static_assert(sizeof(RenameRequest) <= PAGE_SIZE);

// The one request buffer: exactly one page, zero at start, never cleared. A
// request writes only its own fields; every other byte keeps what an earlier
// request left.
alignas(PAGE_SIZE) extern uint8_t depotreqbuf[PAGE_SIZE];

// Each returns the server's reply value unless noted.
// ERR_BAD_PATH without sending when path is longer than 1023 characters.
int32_t depotreq_open(const char *path, uint32_t arg, uint32_t dstva);
// A negative reply value, else 0 with the reply page mapped at dstva; a reply
// page with other permissions than valid plus DEPOTREQ_MAP_EXTRA_PERMS ends the program.
int32_t depotreq_map(uint32_t file_id, uint32_t arg, uint32_t dstva);
int32_t depotreq_set_size(uint32_t file_id, uint32_t size);
int32_t depotreq_close(uint32_t file_id);
int32_t depotreq_dirty(uint32_t file_id, uint32_t arg);
// ERR_BAD_PATH without sending when path is empty or longer than 1023 characters.
int32_t depotreq_remove(const char *path);
int32_t depotreq_sync();
// ERR_BAD_PATH without sending when path is longer than 1023 characters.
int32_t depotreq_create(const char *path, uint32_t arg);
// ERR_BAD_PATH without sending when either path is empty or longer than 1023
// characters. Both are absolute.
int32_t depotreq_rename(const char *from, const char *to);
// Makes environment envid a holder of the open file (file_protocol.h).
int32_t depotreq_share(uint32_t file_id, uint32_t envid);
// The id of the server that answered the last request, asked before any
// other message is received.
uint32_t depotreq_server();
