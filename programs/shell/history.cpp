// Command history: HISTORY_LIMIT entries in memory for browsing, and the same
// lines in HISTORY_FILE across runs, one LF-terminated line each, oldest first.
// Memory and file are separate copies: edits to a recalled entry stay in memory.
#include "programs/shell/history.h"
#include "programs/shell/promptline.h"

#include "lib/runtime/io.h"

#include <cstring>

namespace {

// The entries and, after them, the fresh slot.
char cmd_history[HISTORY_LIMIT + 1][HISTORY_SLOT_SIZE];
int32_t total_history = 0;
// The file's lines, read back while a line is saved.
char buffer[HISTORY_LIMIT][HISTORY_SLOT_SIZE];

using Slot = char[HISTORY_SLOT_SIZE];

// Reads lines ended by CR or LF into `lines` until `limit` are complete or the
// file ends; bytes after the last line end make no line. A line longer than a
// slot keeps its first HISTORY_SLOT_SIZE - 1 bytes. Returns the lines completed.
int32_t read_lines(int32_t fd, Slot *lines, int32_t limit) {
    int32_t count = 0;
    int32_t column = 0;
    while (count < limit) {
        char c = 0;
        int32_t r = rt::read(fd, &c, 1);
        if (r == 0) break;
        if (r < 0) {
            rt::debugf("read error in file %s: %d\n", HISTORY_FILE, r);
            break;
        }
        if (c == '\r' || c == '\n') {
            lines[count][column] = '\0';
            ++count;
            column = 0;
        } else if (column < HISTORY_SLOT_SIZE - 1) {
            lines[count][column++] = c;
        }
    }
    return count;
}

// Its text, then "\n" as a second write. False once a write fails.
bool write_line(int32_t fd, const char *text) {
    if (rt::write(fd, text, static_cast<uint32_t>(strlen(text))) < 0 ||
        rt::write(fd, "\n", 1) < 0) {
        rt::debugf("write error in saving command\n");
        return false;
    }
    return true;
}

// Rewrites the file as its newest lines (at most HISTORY_LIMIT - 1) and `line`.
void save_to_file(const char *line) {
    int32_t kept = 0;
    int32_t fd = rt::open(HISTORY_FILE, rt::OPEN_READ);
    if (fd >= 0) {
        kept = read_lines(fd, buffer, HISTORY_LIMIT);
        rt::close(fd);
    }
    fd = rt::open(HISTORY_FILE, rt::OPEN_REWRITE);
    if (fd < 0) {
        rt::debugf("error: failed to open %s to save command.\n", HISTORY_FILE);
        return;
    }
    bool written = true;
    for (int32_t i = kept == HISTORY_LIMIT ? 1 : 0; written && i < kept; ++i)
        written = write_line(fd, buffer[i]);
    if (written) write_line(fd, line);
    rt::close(fd);
}

void save_to_memory(const char *line) {
    int32_t slot = total_history;
    if (total_history == HISTORY_LIMIT) {
        memmove(cmd_history[0], cmd_history[1], (HISTORY_LIMIT - 1) * HISTORY_SLOT_SIZE);
        slot = HISTORY_LIMIT - 1;
    } else {
        ++total_history;
    }
    strncpy(cmd_history[slot], line, HISTORY_SLOT_SIZE - 1);
    cmd_history[slot][HISTORY_SLOT_SIZE - 1] = '\0';
}

} // namespace

void history_init() {
    total_history = 0;
    int32_t fd = rt::open(HISTORY_FILE, rt::OPEN_READ);
    if (fd < 0) return;
    total_history = read_lines(fd, cmd_history, HISTORY_LIMIT);
    rt::close(fd);
}

int32_t history_count() {
    return total_history;
}
char *history_slot(int32_t index) {
    return cmd_history[index];
}

void history_save(const char *line) {
    save_to_file(line);
    save_to_memory(line);
}
