// The history's slots, shared by the line editor: slots 0 to history_count() - 1
// are the entries, oldest first; slot history_count() is the fresh slot in
// which a new line is typed.
#pragma once

#include <cstdint>

int32_t history_count();
char *history_slot(int32_t index);

// Appends `line` to the history file (keeping its newest lines) and to memory.
void history_save(const char *line);
