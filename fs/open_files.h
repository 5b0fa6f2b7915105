// The server's table of open files. A file id is the slot's index in its low
// bits and a secret number above, drawn afresh for every open (fs/nonce.h).
// It is honoured only for the file's holders: the environment that opened
// it, and those a holder named (the runtime names every child it shares a
// descriptor with across fork and spawn); any holder may write through it or
// be the one that closes it. For anyone else, and for an id of a closed file
// or one never given out, it names nothing: a leaked id is useless, and a
// guess by a holder hits another file of its own once in 2^23 tries.
//
// Each slot has a descriptor page, the reply to its opens (platform.h), which
// the runtime keeps as the descriptor: while another environment maps it, a
// descriptor may refer to the slot's file, so the slot is not given to a new
// open; when none does, an open file's slot may be taken back.
#pragma once

#include <cstdint>

#include "abi/file_protocol.h"
#include "fs/fs.h"

constexpr uint32_t OPEN_FILES_MAX = 256;
// Slots one environment may keep, as opener: files open, and closed files
// whose descriptor page is still mapped. One more is ERR_TOO_MANY_OPEN to it.
constexpr uint32_t OPEN_FILES_PER_CLIENT = 64;
constexpr uint32_t FILE_ID_SLOT_BITS = 8;
static_assert(OPEN_FILES_MAX == 1u << FILE_ID_SLOT_BITS);
// Ids are replies, so they stay non-negative: 23 secret bits above the slot.
constexpr uint32_t FILE_ID_SECRET_MASK = 0x7fffffffu >> FILE_ID_SLOT_BITS;

struct OpenFile {
    uint32_t id; // kept after close: the slot's next id differs from it
    // The environments the id is honoured for, the opener first (kept after
    // close: the environment that opened the slot's last file); 0 ends the
    // list. An ended holder's place is taken back when room is needed.
    uint32_t holders[FILE_HOLDERS_MAX];
    EntryRef entry;
    uint32_t mode;
    bool used;
    bool removed; // its entry went while it was open: only close still works
};

void open_files_reset();
// A slot for a new open by `opener`, before anything is changed for it: its
// index, or ERR_TOO_MANY_OPEN when every slot's descriptor page is still held
// or the opener keeps OPEN_FILES_PER_CLIENT slots already. Nothing is taken
// until open_file_add.
int32_t open_file_slot(uint32_t opener);
// The environment that opened the slot's last file (0: none yet).
uint32_t open_file_last_opener(int32_t slot);
// Takes `slot` for the entry, opened by `opener` with `mode`: the new file id.
int32_t open_file_add(int32_t slot, EntryRef entry, uint32_t mode, uint32_t opener);
// The open file named by `id` if `sender` holds it, else null.
OpenFile *open_file_find(uint32_t id, uint32_t sender);
// Makes environment `env` a holder of the file: 0, ERR_BAD_ENV when it is not
// alive, ERR_TOO_MANY_OPEN when every place holds a live environment.
// Holders that have ended are dropped first.
int32_t open_file_share(OpenFile *file, uint32_t env);
void open_file_close(OpenFile *file);
// Whether `id` names an open file that `opener` opened.
bool open_file_opened_by(uint32_t id, uint32_t opener);
// An open whose answer never reached its opener: its file is closed.
void open_file_abandon(uint32_t id, uint32_t opener);
// Every open file of the entry is marked removed.
void open_files_entry_removed(EntryRef entry);
// The entry was renamed to a new place: its open files (not those of an
// entry removed there before) follow it.
void open_files_entry_moved(EntryRef from, EntryRef to);
// Whether a file open on the entry has a mode that `test` accepts.
bool open_files_any(EntryRef entry, bool (*test)(uint32_t mode));
