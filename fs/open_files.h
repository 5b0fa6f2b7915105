// The server's table of open files. A file id names one slot and the slot's
// generation, so an id from a closed file never names a later one; each open
// file belongs to the environment that opened it.
#pragma once

#include <cstdint>

#include "fs/fs.h"

constexpr uint32_t OPEN_FILES_MAX = 256;

struct OpenFile {
    uint32_t id;
    uint32_t owner; // environment id of the client that opened it
    EntryRef entry;
    uint32_t mode;
    bool used;
    bool removed; // its entry went while it was open: only close still works
};

void open_files_reset();
// A new slot: its id, or ERR_TOO_MANY_OPEN when every slot is held by a live client.
int32_t open_file_add(uint32_t owner, EntryRef entry, uint32_t mode);
// The open file `id` of `owner`, or null when that client was not given it.
OpenFile *open_file_find(uint32_t owner, uint32_t id);
void open_file_close(OpenFile *file);
// Every open file of the entry is marked removed.
void open_files_entry_removed(EntryRef entry);
