// Splitting a command text into pieces, pieces into tokens, tokens into commands.
#include "programs/shell/command.h"

#include "lib/runtime/io.h"

#include <cstring>

namespace {

constexpr const char *BLANKS = " \t\r\n";
constexpr const char *SYMBOLS = "&|<>";
constexpr char QUOTE = '"';
constexpr char SINGLE_QUOTE = '\'';
constexpr char BACKSLASH = '\\';
constexpr char PIECE_SEPARATOR = ';';
constexpr char BACKGROUND = '&';
// What a backslash inside double quotes escapes; before anything else it stays.
constexpr const char *QUOTE_ESCAPES = "$\"\\`";

// The gettoken input, and the words taken from it, each with its NUL and a
// mark before each quoted character: an input of TEXT_SIZE - 1 characters has
// at most TEXT_SIZE / 2 words.
char *input_at = nullptr;
char words[2 * TEXT_SIZE + TEXT_SIZE / 2];
// Offset of the first free byte in `words`. It goes back to 0 only when gettoken is given a new
// input, so word pointers handed out before that are then overwritten.
uint32_t words_used = 0;
bool after_link = false; // the previous command ended with && or ||

bool is_blank(char c) {
    // strchr also finds the terminating NUL of its set, so without the first test the end of the
    // text would count as a blank and gettoken would run past it.
    return c != '\0' && strchr(BLANKS, c) != nullptr;
}
bool is_symbol(char c) {
    return c != '\0' && strchr(SYMBOLS, c) != nullptr;
}

// Where the piece starting at `text` ends: at its ';' (left out), just after
// a '&' that ends it (kept: it sends the pipeline to the background), or at
// the NUL. *next is where the next piece starts, null after the last.
const char *piece_end(const char *text, const char **next) {
    QuoteScan scan{};
    for (; *text != '\0'; ++text) {
        // Quoted and escaped characters never split, so `echo "a;b"` is one piece.
        if (!quote_plain(&scan, *text)) continue;
        if (*text == PIECE_SEPARATOR) {
            *next = text + 1;
            return text;
        }
        if (*text == BACKGROUND) {
            if (text[1] == BACKGROUND) {
                // Steps over the second '&' too, which would otherwise be looked at as a lone one.
                ++text; // "&&"
            } else if (background_ends_piece(text)) {
                *next = text + 1;
                // `a & b` gives the pieces `a &` and ` b`. In `a & ; b` the ';' does the
                // splitting, so no blank piece arises between the two.
                return text + 1;
            }
        }
    }
    *next = nullptr;
    return text;
}

const char *token_name(int32_t token) {
    switch (token) {
    case TOKEN_END: return "end of line";
    case LINK_AND_THEN: return "&&";
    case LINK_OR_ELSE: return "||";
    case TOKEN_BACKGROUND: return "&";
    case TOKEN_INPUT: return "<";
    case TOKEN_OUTPUT: return ">";
    case TOKEN_APPEND: return ">>";
    case TOKEN_PIPE: return "|";
    default: return "word";
    }
}

// Reports, skips the rest of the input and ends the piece.
int32_t syntax_error(const char *what, int32_t *link_token) {
    rt::errorf("syntax error near %s\n", what);
    char *word = nullptr;
    // Uses up the input, so a further gettoken call finds TOKEN_END instead of the tail of the
    // broken command.
    while (gettoken(nullptr, &word) != TOKEN_END) {
    }
    *link_token = LINK_NONE;
    return -1;
}

// A later redirection of the same descriptor in one command replaces the earlier one.
bool add_relay(RelayRecord *record, Stage *stage, const Relay &relay) {
    // All stages share one relay array. New entries go to the newest stage alone, so its own run
    // from relay_first to the end, and an equal descriptor in an earlier stage is left as it is.
    for (int32_t i = stage->relay_first; i < record->count; ++i) {
        if (record->relays[i].fd == relay.fd) {
            record->relays[i] = relay;
            return true;
        }
    }
    if (record->count == MAX_RELAYS) return false;
    record->relays[record->count++] = relay;
    ++stage->relay_count;
    return true;
}

} // namespace

// Takes the characters of a text one by one, in order, and is true for those that stand outside
// quotes and are neither escaped, a quote nor a backslash. Inside double quotes it skips whatever
// follows a backslash, while gettoken may keep that backslash; both still agree on where the quote
// closes.
bool quote_plain(QuoteScan *scan, char c) {
    if (scan->escaped) {
        scan->escaped = false;
        return false;
    }
    // Between single quotes a backslash is plain text, so `'a\'` is closed by its second quote.
    if (c == BACKSLASH && scan->quote != SINGLE_QUOTE) {
        scan->escaped = true;
        return false;
    }
    if (scan->quote != 0) {
        if (c == scan->quote) scan->quote = 0;
        return false;
    }
    if (c == QUOTE || c == SINGLE_QUOTE) {
        scan->quote = c;
        return false;
    }
    return true;
}

// The '&' must be outside quotes, as this does not check. It ends a piece when something other
// than blanks follows before the next ';' or the NUL; a trailing '&' just stays in its piece.
bool background_ends_piece(const char *c) {
    if (c[0] != BACKGROUND || c[1] == BACKGROUND) return false;
    for (++c; *c != '\0' && *c != PIECE_SEPARATOR; ++c) {
        if (!is_blank(*c)) return true;
    }
    return false;
}

// Returns the number of separators, one less than the number of pieces: `a; b & c` gives 2, and
// `a;` gives 1 with an empty last piece. An open quote gives -1.
int32_t count_mulline(const char *text) {
    QuoteScan scan{};
    for (const char *c = text; *c != '\0'; ++c) quote_plain(&scan, *c);
    if (scan.quote != 0) {
        rt::errorf("syntax error: unmatched %c\n", scan.quote);
        return -1;
    }
    int32_t separators = 0;
    for (const char *next = text; piece_end(next, &next), next != nullptr;) ++separators;
    return separators;
}

// `index` counts from 0 and each call walks from the start of the text. `piece` needs room for
// TEXT_SIZE bytes, as longer pieces are cut to fit. An empty piece returns 0, an index past the
// last one -1.
int32_t devide_mulline(const char *text, char *piece, int32_t index) {
    for (int32_t i = 0; i < index; ++i) {
        piece_end(text, &text);
        if (text == nullptr) {
            piece[0] = '\0';
            return -1;
        }
    }
    const char *next;
    int32_t length = static_cast<int32_t>(piece_end(text, &next) - text);
    if (length > TEXT_SIZE - 1) length = TEXT_SIZE - 1;
    memcpy(piece, text, length);
    piece[length] = '\0';
    return length;
}

// With an input it only sets up the scan, and TOKEN_END then says nothing about the text. With
// null it takes the next token, so an input must have been set before. The input is read in place
// and must outlive the scan.
int32_t gettoken(char *input, char **word) {
    if (input != nullptr) {
        input_at = input;
        words_used = 0;
        after_link = false;
        return TOKEN_END;
    }
    while (is_blank(*input_at)) ++input_at;
    char c = *input_at;
    if (c == '\0') return TOKEN_END;
    if ((c == '&' || c == '|') && input_at[1] == c) {
        input_at += 2;
        return c == '&' ? LINK_AND_THEN : LINK_OR_ELSE;
    }
    if (c == '>' && input_at[1] == '>') {
        input_at += 2;
        return TOKEN_APPEND;
    }
    if (is_symbol(c)) {
        ++input_at;
        // A single symbol is its own token value; the doubled ones had to be tried first.
        return c;
    }
    // A word, kept with its NUL in `words`; an overlong input is cut, never overrun.
    char *last = words + sizeof words - 1;
    // The last byte is kept for a NUL. Once the buffer is full, further words come out empty.
    char *start = words + words_used < last ? words + words_used : last;
    char *out = start;
    auto put = [&](char ch, bool literal) {
        // The mark goes in only if its character fits behind it.
        if (literal && strchr(MARKED_CHARACTERS, ch) != nullptr && out + 1 < last)
            *out++ = LITERAL_MARK;
        if (out < last) *out++ = ch;
    };
    char quote = 0;
    bool after_sign = false; // the character before was a '$' inside double quotes
    // Quotes do not end a word: `a"b c"d` is the single word `ab cd`, and `""` is a word of length
    // 0.
    for (; *input_at != '\0' && (quote != 0 || !(is_blank(*input_at) || is_symbol(*input_at)));
         ++input_at) {
        char ch = *input_at;
        bool sign = after_sign;
        after_sign = quote == QUOTE && ch == '$';
        if (quote == SINGLE_QUOTE) {
            if (ch == SINGLE_QUOTE)
                quote = 0;
            else
                put(ch, true);
        } else if (ch == BACKSLASH && input_at[1] != '\0' &&
                   (quote == 0 || strchr(QUOTE_ESCAPES, input_at[1]) != nullptr)) {
            // Stepping onto the escaped character here keeps the loop from taking it as a quote or
            // a blank.
            put(*++input_at, true);
        } else if (quote == QUOTE) {
            // Variables still stand for their values inside double quotes.
            if (ch == QUOTE) {
                quote = 0;
            } else if (ch == '$') {
                if (out < last) *out++ = QUOTED_VARIABLE_MARK;
                put(ch, false);
            } else {
                // The '?' of `"$?"` stays unmarked as part of the variable; after an escaped '$'
                // it is treated as literal.
                put(ch, !(sign && ch == '?'));
            }
        } else if (ch == QUOTE || ch == SINGLE_QUOTE) {
            quote = ch;
        } else {
            put(ch, false);
        }
    }
    *out = '\0';
    words_used = static_cast<uint32_t>(out + 1 - words);
    if (word != nullptr) *word = start;
    return TOKEN_WORD;
}

// Parses one command up to its link or the end, after gettoken was given the text. `a b | c > f`
// fills argv with a, b, null, c, null; the second stage starts at slot 3 with one relay. Returns
// the first stage's word count, or -1. relay_val and keep_status are written only for a background
// command, so the caller must preset them.
int32_t parsecmd(char **argv, int32_t *relay_ref, RelayRecord *relay_record, int32_t *relay_val,
                 int32_t *keep_status, int32_t *link_token) {
    relay_record->count = 0;
    relay_record->stages = 1;
    relay_record->stage[0] = Stage{0, 0, 0, 0};
    Stage *stage = &relay_record->stage[0];
    *relay_ref = 0;
    int32_t words = 0; // slots of argv used, the nulls between commands included
    for (;;) {
        char *word = nullptr;
        int32_t token = gettoken(nullptr, &word);
        bool empty = stage->argc == 0 && stage->relay_count == 0;
        switch (token) {
        case TOKEN_WORD:
            // One slot stays free for the closing null.
            if (words == MAX_ARGS - 1) return syntax_error("too many words", link_token);
            argv[words++] = word;
            ++stage->argc;
            break;
        case TOKEN_INPUT:
        case TOKEN_OUTPUT:
        case TOKEN_APPEND: {
            bool input = token == TOKEN_INPUT;
            int32_t mode = input                   ? rt::OPEN_READ
                           : token == TOKEN_APPEND ? OPEN_APPEND_OUTPUT
                                                   : rt::OPEN_REWRITE;
            Relay relay{input ? 0 : 1, mode, nullptr};
            if (gettoken(nullptr, &word) != TOKEN_WORD)
                return syntax_error(token_name(token), link_token);
            relay.path = word;
            if (!add_relay(relay_record, stage, relay))
                return syntax_error(token_name(token), link_token);
            break;
        }
        case TOKEN_PIPE:
            if (stage->argc == 0) return syntax_error(token_name(token), link_token);
            if (relay_record->stages == MAX_STAGES || words == MAX_ARGS - 1)
                return syntax_error("too many commands", link_token);
            argv[words++] = nullptr;
            stage = &relay_record->stage[relay_record->stages++];
            *stage = Stage{words, 0, relay_record->count, 0};
            break;
        case TOKEN_BACKGROUND:
            // '&' has to be the last token; text after it was split off by piece_end.
            if (stage->argc == 0 || gettoken(nullptr, &word) != TOKEN_END)
                return syntax_error(token_name(token), link_token);
            *relay_val = 1;
            *keep_status = 1;
            *link_token = LINK_NONE;
            argv[words] = nullptr;
            return relay_record->stage[0].argc;
        case TOKEN_END:
        case LINK_AND_THEN:
        case LINK_OR_ELSE:
            if (relay_record->stages > 1 && stage->argc == 0)
                return syntax_error(token_name(token), link_token);
            // A blank line passes and returns 0, as does a lone `> f`, but nothing may be missing
            // on either side of && or ||.
            if (empty && relay_record->stages == 1 && (token != TOKEN_END || after_link))
                return syntax_error(token_name(token), link_token);
            // Kept for the next call, which rejects `a &&` when nothing follows.
            after_link = token != TOKEN_END;
            *link_token = token;
            argv[words] = nullptr;
            return relay_record->stage[0].argc;
        default: return syntax_error(token_name(token), link_token);
        }
    }
}
