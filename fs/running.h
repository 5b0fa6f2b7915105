// Blocks handed out to run a program: maps through an open with OPEN_EXEC,
// which spawn makes. Such a block's cache page is the very page the running
// program executes, so while a program maps it the file may not change: the
// server refuses to open it for writing or to resize it (ERR_TEXT_BUSY). When
// no environment but the server maps the page any more (its page reference
// count says so), the mark no longer counts and is dropped when next seen.
#pragma once

#include <cstdint>

#include "fs/fs.h"

void running_reset();
// Block `block` of the file at `entry`, cached at `page`, was handed out to run.
void running_mark(EntryRef entry, uint32_t block, const uint8_t *page);
// Whether a page handed out to run the file at `entry` is still mapped by
// another environment.
bool running_maps(EntryRef entry);
// The entry went (the file was removed): its marks go, so that a file made
// later at the same place is not taken for it. The running programs keep
// their pages.
void running_forget(EntryRef entry);
// The entry was renamed to a new place: its marks follow it.
void running_moved(EntryRef from, EntryRef to);
