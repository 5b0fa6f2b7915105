// Control flow: a text split into pieces and keywords, each construct checked
// whole, then run.
#include "programs/shell/script.h"

#include "programs/shell/command.h"
#include "programs/shell/pattern.h"
#include "programs/shell/program_start.h"
#include "programs/shell/promptline.h"
#include "programs/shell/variables.h"

#include "abi/errors.h"
#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"

#include <array>
#include <cstring>

namespace {

enum Kind : uint8_t { COMMAND, IF, THEN, ELIF, ELSE, FI, WHILE, DO, DONE, FOR, KIND_COUNT };
constexpr std::array<const char *, KIND_COUNT> KEYWORDS{nullptr, "if",    "then", "elif", "else",
                                                        "fi",    "while", "do",   "done", "for"};

constexpr uint32_t bit(Kind kind) {
    return 1u << kind;
}

// A piece, or a keyword (`text` then is the rest of a for's header, or null).
struct Item {
    const char *text;
    uint16_t line;
    Kind kind;
};

std::array<Item, MAX_ITEMS> items;
int32_t item_count = 0;
bool in_script = false;

// What the check found when the text ended inside a construct.
constexpr int32_t INCOMPLETE = -2;
int32_t unclosed = -1; // the innermost construct left open

char work[SCRIPT_SIZE];    // the text being run, taken apart
char pending[SCRIPT_SIZE]; // lines typed for one command so far
uint32_t pending_length = 0;

// The words of each for loop running, by depth.
struct ForWords {
    char header[TEXT_SIZE];
    std::array<char, 2 * TEXT_SIZE> bytes;
    std::array<char *, TEXT_SIZE / 4> words;
};
std::array<ForWords, MAX_FOR_NESTING> for_words;
int32_t for_depth = 0;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Starts an error line, naming the script's line.
void error_at(int32_t line) {
    if (in_script) rt::errorf("sh: line %d: ", line);
}

// Reports what stands at `at` out of place: a keyword, or a command's first word.
int32_t near(int32_t at) {
    error_at(items[at].line);
    const Item &item = items[at];
    if (item.kind != COMMAND) {
        rt::errorf("syntax error near '%s'\n", KEYWORDS[item.kind]);
        return -1;
    }
    char word[32];
    uint32_t length = 0;
    while (length + 1 < sizeof word && item.text[length] != '\0' && !is_blank(item.text[length]))
        word[length] = item.text[length], ++length;
    word[length] = '\0';
    rt::errorf("syntax error near '%s'\n", word);
    return -1;
}

bool add(Kind kind, const char *text, int32_t line) {
    if (item_count == MAX_ITEMS) {
        error_at(line);
        rt::errorf("too many commands\n");
        return false;
    }
    items[item_count++] = Item{text, static_cast<uint16_t>(line), kind};
    return true;
}

// The keyword that `word` starts with, followed by a blank or its end.
Kind keyword(const char *word, const char **rest) {
    for (int32_t k = 1; k < KIND_COUNT; ++k) {
        uint32_t length = static_cast<uint32_t>(strlen(KEYWORDS[k]));
        if (strncmp(word, KEYWORDS[k], length) == 0 &&
            (word[length] == '\0' || is_blank(word[length]))) {
            *rest = word + length;
            return static_cast<Kind>(k);
        }
    }
    return COMMAND;
}

// A piece as items: keywords that take a command before it (`then echo`),
// then the command. An empty piece adds nothing.
bool add_piece(const char *piece, int32_t line) {
    for (;;) {
        while (is_blank(*piece)) ++piece;
        if (*piece == '\0') return true;
        const char *rest = nullptr;
        Kind kind = keyword(piece, &rest);
        if (kind == COMMAND) return add(COMMAND, piece, line);
        if (kind == FOR) return add(FOR, rest, line);
        if (!add(kind, nullptr, line)) return false;
        if (kind == FI || kind == DONE) {
            while (is_blank(*rest)) ++rest;
            if (*rest != '\0') {
                error_at(line);
                rt::errorf("syntax error near '%s'\n", rest);
                return false;
            }
        }
        piece = rest;
    }
}

// Splits `text` in place into items: pieces end at ';' and line ends outside
// quotes and backquotes (a quoted string may go on over lines), and after a
// '&' with a blank and more after it; comments are cut at an unquoted '#'.
bool split(char *text) {
    item_count = 0;
    int32_t line = 1;
    int32_t piece_line = 1;
    QuoteScan scan{};
    bool backquoted = false;
    char *piece = text;
    for (char *c = text; *c != '\0'; ++c) {
        char ch = *c;
        bool in_double = scan.quote == '"' && !scan.escaped;
        bool plain = quote_plain(&scan, ch);
        if (ch == '`' && (plain || in_double)) {
            backquoted = !backquoted;
        } else if (plain && !backquoted && ch == '#' && (c == text || c[-1] != '$')) {
            *c = '\0'; // the piece ends here; the line end after the comment still counts
            while (c[1] != '\0' && c[1] != '\n') ++c;
        } else if (plain && !backquoted && (ch == ';' || ch == '\n')) {
            *c = '\0';
            if (!add_piece(piece, piece_line)) return false;
            piece = c + 1;
            piece_line = ch == '\n' ? line + 1 : line;
        } else if (plain && !backquoted && ch == '&' && c[1] == '&') {
            ++c; // "&&"
        } else if (plain && !backquoted && background_ends_piece(c) && is_blank(c[1])) {
            // The piece keeps its '&'; the blank after it ends the piece.
            c[1] = '\0';
            if (!add_piece(piece, piece_line)) return false;
            piece = c + 2;
            ++c;
        }
        if (ch == '\n') ++line;
    }
    if (scan.quote != 0 || backquoted) {
        error_at(piece_line);
        rt::errorf("syntax error: unmatched %c\n", backquoted ? '`' : scan.quote);
        return false;
    }
    return add_piece(piece, piece_line);
}

int32_t check_construct(int32_t at, int32_t depth);

// Checks the list from `at` to the first item of a kind in `stops` at this
// level; returns that item's index, -1 after an error (reported), or
// INCOMPLETE. A list before a stop holds a command at least.
int32_t check_list(int32_t at, uint32_t stops, int32_t depth) {
    int32_t commands = 0;
    while (at < item_count) {
        Kind kind = items[at].kind;
        if ((bit(kind) & stops) != 0) return commands == 0 ? near(at) : at;
        if (kind == COMMAND) {
            ++at;
        } else if (kind == IF || kind == WHILE || kind == FOR) {
            at = check_construct(at, depth + 1);
            if (at < 0) return at;
        } else if ((kind == FI || kind == DONE) && depth == 0) {
            error_at(items[at].line);
            rt::errorf("unmatched '%s'\n", KEYWORDS[kind]);
            return -1;
        } else {
            return near(at);
        }
        ++commands;
    }
    return stops == 0 ? at : INCOMPLETE; // the end closes only the top level
}

// NAME in ...: the header of a for loop.
bool for_header_ok(const char *text) {
    while (is_blank(*text)) ++text;
    const char *name = text;
    while ((*text >= 'a' && *text <= 'z') || (*text >= 'A' && *text <= 'Z') ||
           (*text >= '0' && *text <= '9') || *text == '_')
        ++text;
    if (text == name || !is_blank(*text)) return false;
    while (is_blank(*text)) ++text;
    return strncmp(text, "in", 2) == 0 && (text[2] == '\0' || is_blank(text[2]));
}

// Checks the construct at `at`; returns the index after it.
int32_t check_construct(int32_t at, int32_t depth) {
    if (depth > MAX_NESTING) {
        error_at(items[at].line);
        rt::errorf("constructs nested too deeply\n");
        return -1;
    }
    int32_t start = at;
    int32_t r = 0;
    Kind kind = items[at].kind;
    if (kind == IF) {
        for (;;) {
            r = check_list(at + 1, bit(THEN), depth);
            if (r >= 0) r = check_list(r + 1, bit(ELIF) | bit(ELSE) | bit(FI), depth);
            if (r < 0 || items[r].kind != ELIF) break;
            at = r;
        }
        if (r >= 0 && items[r].kind == ELSE) r = check_list(r + 1, bit(FI), depth);
    } else {
        if (kind == FOR) {
            if (!for_header_ok(items[at].text)) {
                error_at(items[at].line);
                rt::errorf("syntax error near 'for': for NAME in WORDS\n");
                return -1;
            }
            r = at + 1 >= item_count       ? INCOMPLETE
                : items[at + 1].kind == DO ? at + 1
                                           : near(at + 1);
        } else {
            r = check_list(at + 1, bit(DO), depth);
        }
        if (r >= 0) r = check_list(r + 1, bit(DONE), depth);
    }
    if (r == INCOMPLETE && unclosed < 0) unclosed = start;
    return r < 0 ? r : r + 1;
}

// The index after the construct at `at` (checked already).
int32_t skip_construct(int32_t at) {
    int32_t depth = 0;
    for (;; ++at) {
        Kind kind = items[at].kind;
        if (kind == IF || kind == WHILE || kind == FOR) ++depth;
        if ((kind == FI || kind == DONE) && --depth == 0) return at + 1;
    }
}

// The first item of a kind in `stops` at this level from `at`.
int32_t skip_list(int32_t at, uint32_t stops) {
    while ((bit(items[at].kind) & stops) == 0) {
        Kind kind = items[at].kind;
        at = kind == IF || kind == WHILE || kind == FOR ? skip_construct(at) : at + 1;
    }
    return at;
}

bool interrupted() {
    return rt::console_interrupted();
}

// A loop looks for Ctrl-C at each turn: its commands may all be built-ins.
bool loop_interrupted() {
    poll_console();
    return interrupted();
}

void run_command(const char *text) {
    char piece[TEXT_SIZE];
    copy_cut(piece, text, sizeof piece);
    int32_t substituted = replace_backquote(piece);
    if (substituted != 0) {
        last_status = 1;
        return;
    }
    run_pipelines(piece);
}

int32_t run_list(int32_t at, uint32_t stops);

int32_t run_if(int32_t start) {
    for (int32_t at = start;;) {
        int32_t then = run_list(at + 1, bit(THEN));
        uint32_t ends = bit(ELIF) | bit(ELSE) | bit(FI);
        if (last_status == 0 && !interrupted()) {
            run_list(then + 1, ends);
            return skip_construct(start);
        }
        at = skip_list(then + 1, ends);
        if (items[at].kind == ELSE) return run_list(at + 1, bit(FI)) + 1;
        if (items[at].kind == FI) {
            last_status = 0;
            return at + 1;
        }
    }
}

int32_t run_while(int32_t at) {
    int32_t status = 0;
    for (;;) {
        int32_t body = run_list(at + 1, bit(DO));
        if (last_status != 0 || interrupted()) break;
        run_list(body + 1, bit(DONE));
        status = last_status;
        if (loop_interrupted()) break;
    }
    last_status = status;
    return skip_construct(at);
}

int32_t run_for(int32_t at) {
    int32_t end = skip_construct(at);
    if (for_depth == MAX_FOR_NESTING) {
        error_at(items[at].line);
        rt::errorf("for loops nested too deeply\n");
        last_status = 1;
        return end;
    }
    // The header as a command's words: NAME in WORDS.
    ForWords &store = for_words[for_depth];
    char *header = store.header;
    copy_cut(header, items[at].text, TEXT_SIZE);
    if (replace_backquote(header) != 0) {
        last_status = 1;
        return end;
    }
    PatternOutput out{store.bytes.data(), static_cast<uint32_t>(store.bytes.size()), 0,
                      store.words.data(), static_cast<int32_t>(store.words.size()),  0};
    int32_t count = expand_command_words(header, &out);
    if (count == ERR_INVALID) {
        error_at(items[at].line);
        rt::errorf("syntax error near 'for': for NAME in WORDS\n");
    }
    if (count < 0) {
        last_status = STATUS_SYNTAX_ERROR;
        return end;
    }
    ++for_depth;
    int32_t status = 0;
    // out.paths[0] is NAME, [1] is "in".
    for (int32_t i = 2; i < out.count && !loop_interrupted(); ++i) {
        if (assign_variable("for", out.paths[0], out.paths[i]) != 0) {
            status = 1;
            break;
        }
        run_list(at + 2, bit(DONE));
        status = last_status;
    }
    --for_depth;
    last_status = status;
    return end;
}

// Runs the command or construct at `at` (checked); returns the index after it.
int32_t run_one(int32_t at) {
    Kind kind = items[at].kind;
    if (interrupted()) return kind == COMMAND ? at + 1 : skip_construct(at);
    if (kind == IF) return run_if(at);
    if (kind == WHILE) return run_while(at);
    if (kind == FOR) return run_for(at);
    run_command(items[at].text);
    return at + 1;
}

// Runs the list from `at` (checked) to its stop; returns the stop's index.
int32_t run_list(int32_t at, uint32_t stops) {
    while (at < item_count && (bit(items[at].kind) & stops) == 0) at = run_one(at);
    return at;
}

// Runs the items: each construct checked, then run. With `more_may_follow`,
// a text that ends inside a construct runs none of it and gives INCOMPLETE.
int32_t run_items(bool more_may_follow) {
    if (more_may_follow) {
        // A construct left open waits for more lines before anything runs.
        unclosed = -1;
        int32_t r = check_list(0, 0, 0);
        if (r == INCOMPLETE) return INCOMPLETE;
        if (r < 0) {
            last_status = STATUS_SYNTAX_ERROR;
            return r;
        }
    }
    for (int32_t at = 0; at < item_count;) {
        Kind kind = items[at].kind;
        if (kind == COMMAND) {
            at = run_one(at);
            continue;
        }
        unclosed = -1;
        int32_t end = kind == IF || kind == WHILE || kind == FOR ? check_construct(at, 1)
                                                                 : check_list(at, 0, 0);
        if (end == INCOMPLETE) {
            error_at(items[unclosed].line);
            rt::errorf("unmatched '%s'\n", KEYWORDS[items[unclosed].kind]);
        }
        if (end < 0) {
            last_status = STATUS_SYNTAX_ERROR;
            return end;
        }
        run_one(at);
        at = end;
    }
    return 0;
}

} // namespace

void run_text(char *text) {
    if (split(text))
        run_items(false);
    else
        last_status = STATUS_SYNTAX_ERROR;
}

bool run_typed_line(const char *line) {
    uint32_t length = static_cast<uint32_t>(strlen(line));
    if (pending_length + length + 2 > sizeof pending) {
        rt::errorf("too many lines for one command\n");
        pending_length = 0;
        last_status = STATUS_SYNTAX_ERROR;
        return true;
    }
    if (pending_length > 0) pending[pending_length++] = '\n';
    memcpy(pending + pending_length, line, length + 1);
    pending_length += length;
    memcpy(work, pending, pending_length + 1);
    if (!split(work)) {
        pending_length = 0;
        last_status = STATUS_SYNTAX_ERROR;
        return true;
    }
    bool keywords = false;
    for (int32_t i = 0; i < item_count && !keywords; ++i) keywords = items[i].kind != COMMAND;
    if (!keywords && pending_length == length) {
        // A line of plain commands runs as it always has: every backquoted
        // command of the line replaced first, then the pieces in turn.
        pending_length = 0;
        char text[HISTORY_SLOT_SIZE];
        copy_cut(text, line, sizeof text);
        replace_sign(text);
        if (replace_backquote(text) == 0)
            run_command_text(text);
        else
            last_status = 1;
        return true;
    }
    if (run_items(true) == INCOMPLETE) return false;
    pending_length = 0;
    return true;
}

int32_t run_script(int32_t argc, char **argv) {
    int32_t fd = rt::open(argv[0], rt::OPEN_READ);
    if (fd < 0) {
        rt::errorf("sh: %s: %s\n", argv[0], error_name(fd));
        return STATUS_NOT_FOUND;
    }
    int32_t n = rt::readn(fd, work, sizeof work);
    rt::close(fd);
    if (n < 0 || n == static_cast<int32_t>(sizeof work)) {
        rt::errorf("sh: %s: %s\n", argv[0], n < 0 ? error_name(n) : "longer than a script can be");
        return STATUS_CANNOT_RUN;
    }
    work[n] = '\0';
    set_positional(argc, argv);
    in_script = true;
    last_status = 0;
    if (split(work))
        run_items(false);
    else
        last_status = STATUS_SYNTAX_ERROR;
    in_script = false;
    return last_status;
}
