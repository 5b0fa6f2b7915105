#include "fs/open_files.h"

#include "abi/errors.h"
#include "fs/platform.h"

namespace {

OpenFile files[OPEN_FILES_MAX];
uint32_t generations[OPEN_FILES_MAX];

int32_t free_slot() {
    for (uint32_t i = 0; i < OPEN_FILES_MAX; i++) {
        if (!files[i].used) return static_cast<int32_t>(i);
    }
    // Full: take back the files of clients that ended without closing them.
    int32_t found = ERR_TOO_MANY_OPEN;
    for (uint32_t i = 0; i < OPEN_FILES_MAX; i++) {
        if (!env_alive(files[i].owner)) {
            files[i].used = false;
            if (found < 0) found = static_cast<int32_t>(i);
        }
    }
    return found;
}

} // namespace

void open_files_reset() {
    for (OpenFile &f : files) f = OpenFile{};
}

int32_t open_file_add(uint32_t owner, EntryRef entry, uint32_t mode) {
    int32_t i = free_slot();
    if (i < 0) return i;
    // Ids stay non-negative: the generation wraps below 2^23.
    uint32_t gen = generations[i] = (generations[i] + 1) & 0x7fffff;
    uint32_t id = gen * OPEN_FILES_MAX + static_cast<uint32_t>(i);
    files[i] = OpenFile{id, owner, entry, mode, true, false};
    return static_cast<int32_t>(id);
}

OpenFile *open_file_find(uint32_t owner, uint32_t id) {
    OpenFile &f = files[id % OPEN_FILES_MAX];
    if (!f.used || f.id != id || f.owner != owner) return nullptr;
    return &f;
}

void open_file_close(OpenFile *file) {
    file->used = false;
}

void open_files_entry_removed(EntryRef entry) {
    for (OpenFile &f : files) {
        if (f.used && f.entry == entry) f.removed = true;
    }
}
