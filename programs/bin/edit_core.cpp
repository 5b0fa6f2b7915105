// The editor's text and screen (edit_core.h). The text is one array, changed
// by moving its tail: simple, and quick enough for EDIT_BUFFER_MAX bytes.
#include "programs/bin/edit_core.h"

#include <cstring>

namespace {

constexpr uint32_t PATH_SHOWN = 512;
static_assert(PATH_SHOWN + EDIT_MESSAGE_MAX + EDIT_SEARCH_MAX + 64 < sizeof(Output::bytes));

void set_message(Editor *e, const char *text) {
    strncpy(e->message, text, EDIT_MESSAGE_MAX - 1);
    e->message[EDIT_MESSAGE_MAX - 1] = '\0';
}

uint32_t line_start(const Editor *e, uint32_t at) {
    while (at > 0 && e->text[at - 1] != '\n') --at;
    return at;
}

uint32_t line_end(const Editor *e, uint32_t at) {
    while (at < e->length && e->text[at] != '\n') ++at;
    return at;
}

// The number of line ends in text[from, to).
uint32_t lines_between(const Editor *e, uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t i = from; i < to; ++i) n += e->text[i] == '\n';
    return n;
}

void insert(Editor *e, char c) {
    if (e->length == EDIT_BUFFER_MAX) {
        set_message(e, "the buffer is full (262144 bytes)");
        return;
    }
    memmove(e->text + e->cursor + 1, e->text + e->cursor, e->length - e->cursor);
    e->text[e->cursor++] = c;
    ++e->length;
    e->modified = true;
}

// Removes the byte at `at`.
void remove_at(Editor *e, uint32_t at) {
    memmove(e->text + at, e->text + at + 1, e->length - at - 1);
    --e->length;
    e->modified = true;
}

void move_vertically(Editor *e, bool up) {
    uint32_t start = line_start(e, e->cursor);
    uint32_t target;
    if (up) {
        if (start == 0) return;
        target = line_start(e, start - 1);
    } else {
        uint32_t end = line_end(e, e->cursor);
        if (end == e->length) return;
        target = end + 1;
    }
    uint32_t width = line_end(e, target) - target;
    e->cursor = target + (e->goal < width ? e->goal : width);
}

// The whole text into the file at path: 0, or why not.
int32_t write_file(const char *path, const char *text, uint32_t length) {
    int32_t fd = rt::open(path, rt::OPEN_REWRITE);
    int32_t r = fd;
    for (uint32_t done = 0; r >= 0 && done < length;) {
        r = rt::write(fd, text + done, length - done);
        if (r == 0) r = ERR_IO;
        if (r > 0) done += static_cast<uint32_t>(r);
    }
    if (fd >= 0) {
        int32_t closed = rt::close(fd);
        if (r >= 0) r = closed;
    }
    return r < 0 ? r : 0;
}

// The text goes to a file beside the old one, which a rename then replaces in
// one step: a save that fails half way (a full disk) or a power cut during it
// leaves the old file as it was. Where no such name can be made (a name at the
// length limit), the file is written in place.
int32_t write_safely(const char *path, const char *text, uint32_t length) {
    constexpr char SUFFIX[] = ".edit~";
    char beside[rt::PATH_SIZE];
    uint32_t n = static_cast<uint32_t>(strlen(path));
    if (n + sizeof SUFFIX > sizeof beside) return write_file(path, text, length);
    memcpy(beside, path, n);
    memcpy(beside + n, SUFFIX, sizeof SUFFIX);
    int32_t r = write_file(beside, text, length);
    if (r == ERR_NAME_TOO_LONG) return write_file(path, text, length);
    if (r == 0) r = rt::rename(beside, path);
    if (r < 0) rt::remove(beside);
    return r;
}

void save(Editor *e) {
    int32_t r = write_safely(e->path, e->text, e->length);
    if (r < 0) {
        constexpr char NOT_SAVED[] = "not saved: ";
        char text[EDIT_MESSAGE_MAX];
        strcpy(text, NOT_SAVED);
        strncpy(text + sizeof NOT_SAVED - 1, error_name(r), EDIT_MESSAGE_MAX - sizeof NOT_SAVED);
        text[EDIT_MESSAGE_MAX - 1] = '\0';
        set_message(e, text);
        return;
    }
    e->modified = false;
    set_message(e, "saved");
}

// Looks for the search text after the cursor, then from the start.
void find_next(Editor *e) {
    uint32_t n = static_cast<uint32_t>(strlen(e->search));
    if (n == 0 || n > e->length) {
        set_message(e, "not found");
        return;
    }
    uint32_t last = e->length - n; // the last place a match can start
    for (uint32_t step = 1; step <= last + 1; ++step) {
        uint32_t at = (e->cursor + step) % (last + 1);
        if (memcmp(e->text + at, e->search, n) == 0) {
            e->cursor = at;
            e->goal = at - line_start(e, at);
            return;
        }
    }
    set_message(e, "not found");
}

// A key while the search text is typed: Enter searches (an empty text means
// the last one again), Ctrl-G or Ctrl-F cancels.
void search_key(Editor *e, int32_t key) {
    uint32_t n = static_cast<uint32_t>(strlen(e->search));
    if (key == KEY_ENTER) {
        e->searching = false;
        if (n == 0) strcpy(e->search, e->last_search);
        if (e->search[0] != '\0') find_next(e);
        strcpy(e->last_search, e->search);
    } else if (key == KEY_CANCEL || key == KEY_FIND) {
        e->searching = false;
        strcpy(e->search, e->last_search);
    } else if (key == KEY_INTERRUPTED) {
        e->done = e->interrupted = true;
    } else if ((key == KEY_RUBOUT || key == KEY_BACKSPACE) && n > 0) {
        e->search[n - 1] = '\0';
    } else if (key >= ' ' && key <= '~' && n + 1 < EDIT_SEARCH_MAX) {
        e->search[n] = static_cast<char>(key);
        e->search[n + 1] = '\0';
    }
}

// The status line, in reverse video, a column short of the edge so that the
// terminal never wraps or scrolls. Returns the columns its text takes.
uint32_t draw_status(Editor *e, Output *out) {
    char line[EDIT_COLUMNS_MAX];
    Output text{};
    // Built in a buffer of its own first, to be cut at the screen's width.
    output_text(&text, " ");
    // At most PATH_SHOWN bytes of the name, so that the line never fills the buffer.
    uint32_t name = 0;
    while (name < PATH_SHOWN && e->path[name] != '\0') ++name;
    output_bytes(&text, e->path, name);
    if (e->modified) output_text(&text, " [modified]");
    output_text(&text, "  line ");
    output_number(&text, editor_line(e), 10, 1);
    output_text(&text, ", column ");
    output_number(&text, editor_column(e), 10, 1);
    output_text(&text, "  ");
    if (e->searching) {
        output_text(&text, "search: ");
        output_text(&text, e->search);
    } else {
        output_text(&text, e->message);
    }
    uint32_t width = e->columns - 1;
    for (uint32_t i = 0; i < width; ++i) line[i] = i < text.used ? text.bytes[i] : ' ';
    output_text(out, "\x1b[7m");
    output_bytes(out, line, width);
    output_text(out, "\x1b[0m\x1b[K");
    return text.used < width ? text.used : width;
}

} // namespace

void editor_init(Editor *e, const char *path) {
    e->path = path;
    e->length = e->cursor = e->top = e->left = e->goal = 0;
    e->rows = EDIT_ROWS_DEFAULT;
    e->columns = EDIT_COLUMNS_DEFAULT;
    e->modified = e->quit_asked = e->searching = e->done = e->interrupted = false;
    e->message[0] = e->search[0] = e->last_search[0] = '\0';
}

int32_t editor_load(Editor *e) {
    int32_t fd = rt::open(e->path, rt::OPEN_READ);
    if (fd == ERR_NOT_FOUND) {
        set_message(e, "new file");
        return 0;
    }
    if (fd < 0) return fd;
    rt::FileStat stat{};
    int32_t r = rt::fstat(fd, &stat);
    if (r >= 0 && stat.kind == rt::FILE_KIND_DIR) r = ERR_IS_DIR;
    if (r >= 0 && stat.size > EDIT_BUFFER_MAX) r = ERR_FILE_TOO_BIG;
    if (r >= 0) r = rt::readn(fd, e->text, EDIT_BUFFER_MAX);
    if (r >= 0) e->length = static_cast<uint32_t>(r);
    // A file that grew past the size it gave is too big all the same.
    char more = 0;
    if (r == static_cast<int32_t>(EDIT_BUFFER_MAX) && rt::read(fd, &more, 1) > 0)
        r = ERR_FILE_TOO_BIG;
    rt::close(fd);
    if (r < 0) e->length = 0;
    return r < 0 ? r : 0;
}

bool editor_screen_size(Editor *e, const char *answer, uint32_t n) {
    if (n < 6 || answer[0] != '\x1b' || answer[1] != '[' || answer[n - 1] != 'R') return false;
    uint32_t which = 0;
    uint32_t size[2] = {0, 0};
    for (uint32_t i = 2; i + 1 < n; ++i) {
        if (answer[i] == ';' && which == 0 && i > 2) {
            which = 1;
        } else if (answer[i] >= '0' && answer[i] <= '9' && size[which] < 100000) {
            size[which] = size[which] * 10 + static_cast<uint32_t>(answer[i] - '0');
        } else {
            return false;
        }
    }
    if (which != 1 || answer[n - 2] == ';') return false;
    auto clamp = [](uint32_t value, uint32_t low, uint32_t high) {
        return value < low ? low : value > high ? high : value;
    };
    e->rows = clamp(size[0], EDIT_ROWS_MIN, EDIT_ROWS_MAX);
    e->columns = clamp(size[1], EDIT_COLUMNS_MIN, EDIT_COLUMNS_MAX);
    return true;
}

uint32_t editor_line(const Editor *e) {
    return lines_between(e, 0, e->cursor) + 1;
}

uint32_t editor_column(const Editor *e) {
    return e->cursor - line_start(e, e->cursor) + 1;
}

void editor_key(Editor *e, int32_t key) {
    if (e->searching) {
        search_key(e, key);
        return;
    }
    bool quit = key == KEY_QUIT;
    set_message(e, "");
    switch (key) {
    case KEY_UP:
    case KEY_DOWN: move_vertically(e, key == KEY_UP); break;
    case KEY_LEFT:
        if (e->cursor > 0) --e->cursor;
        break;
    case KEY_RIGHT:
        if (e->cursor < e->length) ++e->cursor;
        break;
    case KEY_HOME: e->cursor = line_start(e, e->cursor); break;
    case KEY_END: e->cursor = line_end(e, e->cursor); break;
    case KEY_RUBOUT:
    case KEY_BACKSPACE:
        if (e->cursor > 0) remove_at(e, --e->cursor);
        break;
    case KEY_DELETE:
        if (e->cursor < e->length) remove_at(e, e->cursor);
        break;
    case KEY_ENTER:
    case KEY_TAB: insert(e, static_cast<char>(key)); break;
    case KEY_SAVE: save(e); break;
    case KEY_FIND:
        e->searching = true;
        e->search[0] = '\0';
        return;
    case KEY_QUIT:
        if (e->modified && !e->quit_asked) {
            set_message(e, "unsaved changes: Ctrl-Q again quits");
            e->quit_asked = true;
            return;
        }
        e->done = true;
        break;
    case KEY_INTERRUPTED: e->done = e->interrupted = true; break;
    default:
        if (key >= ' ' && key <= '~') insert(e, static_cast<char>(key));
        break;
    }
    if (!quit) e->quit_asked = false;
    if (key != KEY_UP && key != KEY_DOWN) e->goal = e->cursor - line_start(e, e->cursor);
}

void editor_draw(Editor *e, Output *out) {
    uint32_t text_rows = e->rows - 1;
    uint32_t start = line_start(e, e->cursor);
    uint32_t column = e->cursor - start;
    // The first line shown follows the cursor: up to it, or down until it is
    // on the last text row.
    e->top = line_start(e, e->top);
    if (e->cursor < e->top) e->top = start;
    uint32_t below = lines_between(e, e->top, start);
    for (; below >= text_rows; --below) e->top = line_end(e, e->top) + 1;
    if (column < e->left) e->left = column;
    if (column >= e->left + e->columns) e->left = column - e->columns + 1;

    output_text(out, "\x1b[?25l\x1b[H");
    uint32_t at = e->top;
    bool more = true;
    for (uint32_t row = 0; row < text_rows; ++row) {
        if (more) {
            uint32_t end = line_end(e, at);
            for (uint32_t i = at + e->left; i < end && i < at + e->left + e->columns; ++i) {
                char c = e->text[i];
                output_char(out, c >= ' ' && c <= '~' ? c : c == '\t' ? ' ' : '?');
            }
            more = end < e->length;
            at = end + 1;
        } else {
            output_char(out, '~');
        }
        output_text(out, "\x1b[K\r\n");
    }
    uint32_t status_used = draw_status(e, out);
    output_text(out, "\x1b[");
    output_number(out, e->searching ? e->rows : below + 1, 10, 1);
    output_char(out, ';');
    output_number(out, e->searching ? status_used + 1 : column - e->left + 1, 10, 1);
    output_text(out, "H\x1b[?25h");
}
