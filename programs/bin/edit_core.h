// The editor's text, keys and screen, apart from the console: a test feeds it
// keys and looks at the text and the screen it draws.
#pragma once

#include <cstdint>

#include "programs/bin/output.h"

constexpr uint32_t EDIT_BUFFER_MAX = 256 * 1024;
constexpr uint32_t EDIT_ROWS_DEFAULT = 24;
constexpr uint32_t EDIT_COLUMNS_DEFAULT = 80;
constexpr uint32_t EDIT_ROWS_MIN = 3;
constexpr uint32_t EDIT_ROWS_MAX = 200;
constexpr uint32_t EDIT_COLUMNS_MIN = 20;
constexpr uint32_t EDIT_COLUMNS_MAX = 500;
constexpr uint32_t EDIT_SEARCH_MAX = 64;
constexpr uint32_t EDIT_MESSAGE_MAX = 96;

// Keys: bytes as the console delivers them, and its sequences made one value each.
constexpr int32_t KEY_HOME = 0x01;
constexpr int32_t KEY_END = 0x05;
constexpr int32_t KEY_FIND = 0x06;
constexpr int32_t KEY_CANCEL = 0x07;
constexpr int32_t KEY_BACKSPACE = 0x08;
constexpr int32_t KEY_TAB = 0x09;
constexpr int32_t KEY_ENTER = 0x0a;
constexpr int32_t KEY_QUIT = 0x11;
constexpr int32_t KEY_SAVE = 0x13;
constexpr int32_t KEY_RUBOUT = 0x7f;
constexpr int32_t KEY_UP = 0x100;
constexpr int32_t KEY_DOWN = 0x101;
constexpr int32_t KEY_RIGHT = 0x102;
constexpr int32_t KEY_LEFT = 0x103;
constexpr int32_t KEY_DELETE = 0x104;
constexpr int32_t KEY_INTERRUPTED = 0x105; // Ctrl-C: the program ends

struct Editor {
    const char *path;
    uint32_t length;
    uint32_t cursor; // a byte offset into text, at most length
    uint32_t top;    // the start of the first line shown
    uint32_t left;   // the first column shown
    uint32_t goal;   // the column Up and Down aim for
    uint32_t rows;   // of the screen; the last is the status line
    uint32_t columns;
    bool modified;
    bool quit_asked; // Ctrl-Q was refused once for unsaved changes
    bool searching;  // keys go to the search text on the status line
    bool done;
    bool interrupted; // by Ctrl-C
    char message[EDIT_MESSAGE_MAX];
    char search[EDIT_SEARCH_MAX];      // the search text being typed, or the last one
    char last_search[EDIT_SEARCH_MAX]; // kept while a new one is typed
    char text[EDIT_BUFFER_MAX];
};

// An empty text for `path`, on a screen of the default size.
void editor_init(Editor *editor, const char *path);

// Reads the file; a missing one is a new, empty text. 0, ERR_FILE_TOO_BIG
// past EDIT_BUFFER_MAX bytes, ERR_IS_DIR, or another negative error.
int32_t editor_load(Editor *editor);

// Takes the terminal's answer to a cursor position report after a move to
// the far corner, ESC [ rows ; columns R, as the screen's size (kept within
// the EDIT_ limits); false, the size unchanged, for anything else.
bool editor_screen_size(Editor *editor, const char *answer, uint32_t n);

// Acts on one key (saving on Ctrl-S).
void editor_key(Editor *editor, int32_t key);

// The whole screen: text rows, the status line, the cursor where the next
// key acts.
void editor_draw(Editor *editor, Output *out);

// Where the cursor stands: line and column, from 1.
uint32_t editor_line(const Editor *editor);
uint32_t editor_column(const Editor *editor);
