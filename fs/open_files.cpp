#include "fs/open_files.h"

#include "abi/errors.h"
#include "fs/hot.h"
#include "fs/nonce.h"
#include "fs/platform.h"

namespace {

OpenFile files[OPEN_FILES_MAX];
// No slot at or above it was ever used (slots are taken lowest first).
FS_HOT_DATA uint32_t files_end;

// None free: takes back the open files whose page nobody maps any more
// (their holders ended without closing).
[[gnu::cold]] int32_t reclaim_slots() {
    int32_t found = ERR_TOO_MANY_OPEN;
    for (uint32_t i = 0; i < OPEN_FILES_MAX; i++) {
        if (files[i].used && !descriptor_page_held(i)) {
            files[i].used = false;
            if (found < 0) found = static_cast<int32_t>(i);
        }
    }
    return found;
}

// Slots the opener keeps: open, or closed with their page still mapped
// (by it or by those it shared them with). Slots are taken lowest first, so
// the scan stops at files_end, and below the limit nobody can be over it.
[[gnu::cold]] uint32_t kept_by(uint32_t opener) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < files_end; i++) {
        const OpenFile &f = files[i];
        if (f.holders[0] == opener && (f.used || descriptor_page_held(i))) n++;
    }
    return n;
}

} // namespace

void open_files_reset() {
    for (OpenFile &f : files) f = OpenFile{};
    files_end = 0;
}

[[gnu::hot]] int32_t open_file_slot(uint32_t opener) {
    if (files_end >= OPEN_FILES_PER_CLIENT && kept_by(opener) >= OPEN_FILES_PER_CLIENT) {
        return ERR_TOO_MANY_OPEN;
    }
    // The lowest closed slot whose page its last holders let go: a program
    // that opens and closes is served by one page again and again.
    for (uint32_t i = 0; i < OPEN_FILES_MAX; i++) {
        if (!files[i].used && !descriptor_page_held(i)) return static_cast<int32_t>(i);
    }
    return reclaim_slots();
}

uint32_t open_file_last_opener(int32_t slot) {
    return files[slot].holders[0];
}

[[gnu::hot]] int32_t open_file_add(int32_t slot, EntryRef entry, uint32_t mode, uint32_t opener) {
    OpenFile &f = files[slot];
    uint32_t id;
    do {
        id =
            (nonce_next() & FILE_ID_SECRET_MASK) << FILE_ID_SLOT_BITS | static_cast<uint32_t>(slot);
    } while (id == f.id); // an id of the slot's last file never names this one
    // The holders' list ends at the first 0: the places after it are never
    // read (a share fills them in order), so only the opener's and the end's
    // are written.
    static_assert(FILE_HOLDERS_MAX >= 2);
    f.id = id;
    f.holders[0] = opener;
    f.holders[1] = 0;
    f.entry = entry;
    f.mode = mode;
    f.used = true;
    f.removed = false;
    if (static_cast<uint32_t>(slot) >= files_end) files_end = static_cast<uint32_t>(slot) + 1;
    return static_cast<int32_t>(id);
}

[[gnu::hot]] OpenFile *open_file_find(uint32_t id, uint32_t sender) {
    OpenFile &f = files[id % OPEN_FILES_MAX];
    if (!f.used || f.id != id) return nullptr;
    // The opener first: most requests come from it. The list ends at a 0,
    // which no sender is.
    for (uint32_t h : f.holders) {
        if (h == sender) return &f;
        if (h == 0) break;
    }
    return nullptr;
}

int32_t open_file_share(OpenFile *file, uint32_t env) {
    if (!env_alive(env)) return ERR_BAD_ENV;
    // Keeps the live holders, in order: the opener first while it lives.
    uint32_t kept = 0;
    bool present = false;
    for (uint32_t h : file->holders) {
        if (h == 0) break;
        if (!env_alive(h)) continue;
        present |= h == env;
        file->holders[kept++] = h;
    }
    for (uint32_t i = kept; i < FILE_HOLDERS_MAX; i++) file->holders[i] = 0;
    if (present) return 0;
    if (kept == FILE_HOLDERS_MAX) return ERR_TOO_MANY_OPEN;
    file->holders[kept] = env;
    return 0;
}

[[gnu::hot]] void open_file_close(OpenFile *file) {
    file->used = false;
}

bool open_file_opened_by(uint32_t id, uint32_t opener) {
    const OpenFile &f = files[id % OPEN_FILES_MAX];
    return f.used && f.id == id && f.holders[0] == opener;
}

void open_file_abandon(uint32_t id, uint32_t opener) {
    if (open_file_opened_by(id, opener)) files[id % OPEN_FILES_MAX].used = false;
}

void open_files_entry_removed(EntryRef entry) {
    for (uint32_t i = 0; i < files_end; i++) {
        if (files[i].used && files[i].entry == entry) files[i].removed = true;
    }
}

void open_files_entry_moved(EntryRef from, EntryRef to) {
    for (uint32_t i = 0; i < files_end; i++) {
        if (files[i].used && !files[i].removed && files[i].entry == from) files[i].entry = to;
    }
}

bool open_files_any(EntryRef entry, bool (*test)(uint32_t mode)) {
    for (uint32_t i = 0; i < files_end; i++) {
        const OpenFile &f = files[i];
        if (f.used && !f.removed && f.entry == entry && test(f.mode)) return true;
    }
    return false;
}
