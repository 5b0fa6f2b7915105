// Input from clients is not trusted: file ids must be ones given out, not
// closed, and held by the sender (open_files.h), paths must end within their
// field, offsets and sizes are bounded.
#include "fs/handlers.h"

#include <array>
#include <bit>

#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "fs/block_cache.h"
#include "fs/disk.h"
#include "fs/fs.h"
#include "fs/hot.h"
#include "fs/nonce.h"
#include "fs/open_files.h"
#include "fs/platform.h"
#include "fs/running.h"
#include "lib/depotreq.h"

namespace {

FS_HOT_DATA int32_t mount_status = ERR_IO;
// The request's path, copied in whole words: its bytes, its NUL, then zeros
// to the end of that word (so fs_lookup_words may compare it word by word).
FS_HOT_DATA uint32_t path_words[FS_PATH_MAX / sizeof(uint32_t)];

const char *path() {
    return reinterpret_cast<const char *>(path_words);
}

constexpr uint32_t OPEN_MODE_BITS =
    OPEN_ACCESS_MASK | OPEN_CREATE | OPEN_TRUNC | OPEN_APPEND | OPEN_EXEC;

Reply error(int32_t code) {
    return Reply{code, nullptr, 0};
}

Reply value(int32_t v) {
    return Reply{v, nullptr, 0};
}

// The builtin, not the library call: a word is one load inline (a request
// is a page, so its fields are aligned).
uint32_t read_word(const uint8_t *request, uint32_t offset) {
    uint32_t w;
    __builtin_memcpy(
        &w, static_cast<const uint8_t *>(__builtin_assume_aligned(request, 4)) + offset, sizeof w);
    return w;
}

// Copies the path field at `field` into `words` up to its NUL, a word at a
// time, each byte read once (the client may change the page meanwhile): the
// words copied, or 0 when the field has no NUL.
[[gnu::hot, gnu::always_inline]] inline uint32_t copy_path_field(const uint8_t *request,
                                                                 uint32_t field, uint32_t *words) {
    static_assert(FS_PATH_MAX % sizeof(uint32_t) == 0);
    static_assert(std::endian::native == std::endian::little); // the first byte is the lowest
    for (uint32_t i = 0; i < FS_PATH_MAX / sizeof(uint32_t); i++) {
        uint32_t w = read_word(request, field + i * sizeof(uint32_t));
        // The first zero byte's top bit is the lowest bit set here (bytes
        // past it may show falsely, those before it never do).
        uint32_t zero = (w - 0x01010101u) & ~w & 0x80808080u;
        if (zero != 0) {
            words[i] = w & ((zero & -zero) - 1); // the bytes before it, then zeros
            return i + 1;
        }
        words[i] = w;
    }
    return 0;
}

// The request's path field into path_words.
[[gnu::hot]] uint32_t copy_path(const uint8_t *request) {
    return copy_path_field(request, offsetof(PathRequest, path), path_words);
}

bool runs(uint32_t mode) {
    return mode & OPEN_EXEC;
}

// Whether the file is a running program's: open to run it, or a block
// handed out so still mapped by a program. Nothing may change it then.
bool text_busy(EntryRef entry) {
    return running_maps(entry) || open_files_any(entry, runs);
}

uint32_t blocks_for(uint32_t size) {
    return (size + FILE_BLOCK_SIZE - 1) / FILE_BLOCK_SIZE;
}

// The open file named in a FileRequest, if the sender holds it.
[[gnu::hot]] OpenFile *held_file(uint32_t sender, const uint8_t *request) {
    return open_file_find(read_word(request, offsetof(FileRequest, file_id)), sender);
}

// The open file named in a FileRequest, if the sender holds it, with its entry.
[[gnu::hot]] int32_t file_of(uint32_t sender, const uint8_t *request, OpenFile **file,
                             DiskEntry **entry) {
    *file = held_file(sender, request);
    if (*file == nullptr) return ERR_BAD_FILE_ID;
    if ((*file)->removed) return ERR_NOT_FOUND;
    return fs_entry((*file)->entry, entry);
}

// The block index an offset names: a block start within the file.
int32_t block_index(const DiskEntry *e, uint32_t offset) {
    if (offset % FILE_BLOCK_SIZE != 0 || offset / FILE_BLOCK_SIZE >= blocks_for(e->size)) {
        return ERR_INVALID;
    }
    return static_cast<int32_t>(offset / FILE_BLOCK_SIZE);
}

// Whether a running program keeps the file from this open: no writer while
// it runs (its code stays as it loaded it), and nothing runs what a writer
// may be changing. Out of line, as the other steps below that only some
// opens take: an open to read keeps fewer registers.
[[gnu::noinline]] bool busy_for(EntryRef ref, uint32_t mode) {
    if (open_mode_writes(mode)) return text_busy(ref);
    return (mode & OPEN_EXEC) && open_files_any(ref, open_mode_writes);
}

// Creates or empties the file as the open asks: 0, or the error.
[[gnu::noinline]] int32_t open_change(FileFacts *file, uint32_t mode, bool create) {
    bool writes = open_mode_writes(mode);
    if (create) {
        if (int32_t r = fs_create(path(), FILE_KIND_REGULAR, &file->ref); r < 0) return r;
        file->size = 0, file->kind = FILE_KIND_REGULAR;
    }
    if (file->kind == FILE_KIND_DIR && writes) return ERR_IS_DIR;
    if (writes && (mode & OPEN_TRUNC) && file->size != 0) {
        if (int32_t r = fs_set_size(file->ref, 0); r < 0) return r;
        file->size = 0;
    }
    return 0;
}

[[gnu::hot]] Reply handle_open(uint32_t client, const uint8_t *request) {
    uint32_t words = copy_path(request);
    if (words == 0) return error(ERR_BAD_PATH);
    uint32_t mode = read_word(request, offsetof(PathRequest, arg));
    bool writes = open_mode_writes(mode);
    if ((mode & ~OPEN_MODE_BITS) != 0 || (mode & OPEN_ACCESS_MASK) == OPEN_ACCESS_MASK ||
        (writes && (mode & OPEN_EXEC))) {
        return error(ERR_INVALID);
    }
    // Only an open that may create or empty the file changes blocks.
    if (mode & (OPEN_CREATE | OPEN_TRUNC)) {
        if (int32_t r = fs_make_room(); r < 0) return error(r);
    }
    FileFacts file;
    int32_t r = fs_lookup_words(path_words, words, &file);
    bool create = r == ERR_NOT_FOUND && (mode & OPEN_CREATE);
    if (r < 0 && !create) return error(r);
    if (r == 0 && (mode & (OPEN_ACCESS_MASK | OPEN_EXEC)) && busy_for(file.ref, mode)) {
        return error(ERR_TEXT_BUSY);
    }
    // Everything that can fail without a change comes before the file is
    // created or emptied: an open that fails leaves the file as it was.
    int32_t slot = open_file_slot(client);
    if (slot < 0) return error(slot);
    uint8_t *page = descriptor_page(static_cast<uint32_t>(slot));
    if (page == nullptr) return error(ERR_NO_MEM);
    if (create || writes) {
        if ((r = open_change(&file, mode, create)) < 0) return error(r);
    }
    // The page served the slot's earlier opens. For the environment that
    // opened the last one, only the record is written afresh: the rest is
    // what it and those it shared the descriptor with wrote. Anyone else
    // gets the page cleared: nothing passes from one opener to another.
    auto *record = static_cast<uint8_t *>(__builtin_assume_aligned(page, 4));
    bool same_opener = open_file_last_opener(slot) == client;
    int32_t id = open_file_add(slot, file.ref, mode, client);
    OpenReply reply{static_cast<uint32_t>(id), file.size, file.kind, mode};
    // Each clear of a known size, so that the usual one is a few stores inline.
    if (same_opener) {
        __builtin_memset(record + sizeof reply, 0, OPEN_REPLY_RECORD_SIZE - sizeof reply);
    } else {
        __builtin_memset(record + sizeof reply, 0, PAGE_SIZE - sizeof reply);
    }
    __builtin_memcpy(record, &reply, sizeof reply);
    return Reply{id, page, OPEN_REPLY_PERM};
}

// How many blocks to read with file block `index` (disk block b, not cached)
// of a reader: when it is the file's first or the block before it is cached
// (a file read in order), the following blocks of the file that lie next to
// it on the disk and are not cached either, within the disk's run and the
// client's share.
uint32_t read_ahead(uint32_t client, EntryRef entry, uint32_t size, uint32_t index, uint32_t b) {
    uint32_t before = 0;
    if (index != 0 && (fs_file_block(entry, index - 1, false, &before) < 0 || before == 0 ||
                       !cache_cached(before))) {
        return 1;
    }
    uint32_t room = cache_share_room(client);
    uint32_t most = blocks_for(size) - index;
    most = most < DISK_RUN_MAX ? most : DISK_RUN_MAX;
    most = most < room ? most : room;
    uint32_t n = 1;
    for (uint32_t next; n < most; n++) {
        if (fs_file_block(entry, index + n, false, &next) < 0 || next != b + n) break;
        if (cache_cached(next)) break;
    }
    return n;
}

[[gnu::hot]] Reply handle_map(uint32_t sender, const uint8_t *request) {
    OpenFile *f;
    DiskEntry *e;
    if (int32_t r = file_of(sender, request, &f, &e); r < 0) return error(r);
    int32_t index = block_index(e, read_word(request, offsetof(FileRequest, arg)));
    if (index < 0) return error(index);
    uint32_t size = e->size;
    bool writes = open_mode_writes(f->mode);
    uint32_t b;
    if (int32_t r = fs_file_block(f->entry, static_cast<uint32_t>(index), writes, &b); r < 0) {
        return error(r);
    }
    if (b == 0) return Reply{0, zero_page(), FILE_MAP_PERM_READ};
    uint8_t *page;
    if (!cache_hit(b, &page)) {
        uint32_t ahead =
            writes ? 1 : read_ahead(sender, f->entry, size, static_cast<uint32_t>(index), b);
        if (int32_t r = cache_get_ahead(b, ahead, &page); r < 0) return error(r);
    }
    // A running program's blocks are spawn's, for every copy of the program
    // at once (and a program may be as large as the cache): they are not
    // counted in anyone's share.
    CacheUse use = (f->mode & OPEN_EXEC) ? CACHE_RUN : writes ? CACHE_WRITE : CACHE_READ;
    if (int32_t r = cache_hand_out(b, sender, use); r < 0) return error(r);
    // A writer may have put bytes past the end of the file in the last
    // block's page, which readers share: they are cleared when a reader maps
    // it. Here, not at each write or close: a reader's map of a last block
    // that is not whole is the only place they could be seen, and a set_size
    // that grows the file clears them too, so none is anything kept.
    uint32_t tail = size % FILE_BLOCK_SIZE;
    if (!writes && tail != 0 && static_cast<uint32_t>(index) == size / FILE_BLOCK_SIZE) {
        __builtin_memset(page + tail, 0, FILE_BLOCK_SIZE - tail);
    }
    if (f->mode & OPEN_EXEC) running_mark(f->entry, b, page);
    return Reply{0, page, writes ? FILE_MAP_PERM_WRITE : FILE_MAP_PERM_READ};
}

Reply handle_set_size(uint32_t sender, const uint8_t *request) {
    OpenFile *f;
    DiskEntry *e;
    if (int32_t r = file_of(sender, request, &f, &e); r < 0) return error(r);
    if (!open_mode_writes(f->mode)) return error(ERR_READ_ONLY);
    // A writer and a running program already exclude each other at open;
    // this keeps a resize, which frees or adds blocks, from ever being the
    // path that changes a running program's file.
    if (text_busy(f->entry)) return error(ERR_TEXT_BUSY);
    return value(fs_set_size(f->entry, read_word(request, offsetof(FileRequest, arg))));
}

[[gnu::hot]] Reply handle_close(uint32_t sender, const uint8_t *request) {
    OpenFile *f = held_file(sender, request);
    if (f == nullptr) return error(ERR_BAD_FILE_ID);
    bool writes = open_mode_writes(f->mode);
    open_file_close(f);
    return value(writes ? fs_sync() : 0);
}

Reply handle_dirty(uint32_t sender, const uint8_t *request) {
    OpenFile *f;
    DiskEntry *e;
    if (int32_t r = file_of(sender, request, &f, &e); r < 0) return error(r);
    if (!open_mode_writes(f->mode)) return error(ERR_READ_ONLY);
    int32_t index = block_index(e, read_word(request, offsetof(FileRequest, arg)));
    if (index < 0) return error(index);
    uint32_t b;
    if (int32_t r = fs_file_block(f->entry, static_cast<uint32_t>(index), false, &b); r < 0) {
        return error(r);
    }
    if (b == 0) return error(ERR_INVALID); // never mapped: nothing was written
    cache_mark_dirty(b);
    return value(0);
}

Reply handle_remove(uint32_t, const uint8_t *request) {
    if (copy_path(request) == 0) return error(ERR_BAD_PATH);
    EntryRef ref;
    if (int32_t r = fs_remove(path(), &ref); r < 0) return error(r);
    open_files_entry_removed(ref);
    running_forget(ref);
    return value(0);
}

// Another environment becomes a holder: a removed file too, which its
// holders may still close.
Reply handle_share(uint32_t sender, const uint8_t *request) {
    OpenFile *f = held_file(sender, request);
    if (f == nullptr) return error(ERR_BAD_FILE_ID);
    return value(open_file_share(f, read_word(request, offsetof(FileRequest, arg))));
}

Reply handle_sync(uint32_t, const uint8_t *) {
    return value(fs_sync());
}

Reply handle_create(uint32_t, const uint8_t *request) {
    if (copy_path(request) == 0) return error(ERR_BAD_PATH);
    EntryRef ref;
    return value(fs_create(path(), read_word(request, offsetof(PathRequest, arg)), &ref));
}

// A rename's target path, copied as the source is into path_words.
uint32_t target_words[FS_PATH_MAX / sizeof(uint32_t)];
static_assert(DEPOTREQ_PATH_SIZE == FS_PATH_MAX);
static_assert(offsetof(RenameRequest, to) % sizeof(uint32_t) == 0);

// Committed before the reply: mv's success is then on the disk, and the
// move, the replaced file and the directory grown for it go as one.
Reply handle_rename(uint32_t, const uint8_t *request) {
    if (copy_path(request) == 0) return error(ERR_BAD_PATH);
    if (copy_path_field(request, offsetof(RenameRequest, to), target_words) == 0) {
        return error(ERR_BAD_PATH);
    }
    Renamed done;
    if (int32_t r = fs_rename(path(), reinterpret_cast<const char *>(target_words), &done); r < 0) {
        return error(r);
    }
    if (done.replaced) {
        open_files_entry_removed(done.gone);
        running_forget(done.gone);
    }
    if (!(done.from == done.to)) {
        open_files_entry_moved(done.from, done.to);
        running_moved(done.from, done.to);
    }
    return value(fs_sync());
}

struct Request {
    Reply (*handle)(uint32_t sender, const uint8_t *request);
    bool needs_page;
    // May change blocks: the log must first have room for what one request
    // changes (open sees to it itself, when it may create or truncate).
    bool changes;
};

constexpr std::array<Request, 10> REQUESTS = [] {
    std::array<Request, 10> t{};
    t[DEPOTREQ_OPEN] = {handle_open, true, false};
    t[DEPOTREQ_MAP] = {handle_map, true, true};
    t[DEPOTREQ_SET_SIZE] = {handle_set_size, true, true};
    t[DEPOTREQ_CLOSE] = {handle_close, true, false}; // a close that commits needs no room
    t[DEPOTREQ_DIRTY] = {handle_dirty, true, true};
    t[DEPOTREQ_REMOVE] = {handle_remove, true, true};
    t[DEPOTREQ_SYNC] = {handle_sync, false, false};
    t[DEPOTREQ_CREATE] = {handle_create, true, true};
    t[DEPOTREQ_SHARE] = {handle_share, true, false};
    t[DEPOTREQ_RENAME] = {handle_rename, true, true}; // its blocks must fit with the rest
    return t;
}();

} // namespace

int32_t server_start() {
    open_files_reset();
    running_reset();
    mount_status = fs_mount();
    nonce_seed(); // after the mount: its disk reads are part of the entropy
    return mount_status;
}

namespace {

// A request that may change blocks: the log first makes room. Out of line, so
// that the others go straight to their handler.
[[gnu::noinline]] Reply handle_with_room(const Request &q, uint32_t sender,
                                         const uint8_t *request) {
    if (int32_t r = fs_make_room(); r < 0) return error(r);
    return q.handle(sender, request);
}

} // namespace

[[gnu::hot]] Reply server_handle(uint32_t sender, uint32_t type, const uint8_t *request) {
    if (type >= REQUESTS.size()) return error(ERR_INVALID);
    const Request &q = REQUESTS[type];
    if (q.needs_page && request == nullptr) return error(ERR_INVALID);
    if (mount_status < 0) return error(mount_status);
    if (q.changes) return handle_with_room(q, sender, request);
    return q.handle(sender, request);
}
