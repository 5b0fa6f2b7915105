// The shell's command grammar and runner.
//
//   text     := piece { ';' piece }   (after a piece's '&' the ';' may be left out)
//   piece    := pipeline { link pipeline } [ '&' ]
//   link     := '&&' | '||'
//   pipeline := command { '|' command }
//   command  := { word | '<' word | '>' word }
//   word     := characters other than blanks and & | < > ; , or "..." (blanks
//               and those characters kept, the quotes removed; \$ \" \\ \`
//               stand for the second character), or '...' (everything kept as
//               typed), or \c (c kept as typed)
//
// A command after && runs only if the status is 0, after || only if it is
// nonzero. In a pipeline each command's descriptor 1 feeds the next one's
// descriptor 0; the commands before the last run in child shells, the last in
// the shell itself, and the last one's status is the pipeline's. A '&' at the
// end of a piece (the line's end, or more commands after it) starts the
// piece's last pipeline without waiting for it, and its result does not become
// the status.
#pragma once

#include <array>
#include <cstdint>

#include "lib/runtime/io.h"

constexpr int32_t LINK_NONE = 0;      // the piece is finished
constexpr int32_t LINK_OR_ELSE = 10;  // ||: the next command runs if the status is nonzero
constexpr int32_t LINK_AND_THEN = 11; // &&: the next command runs if the status is 0

// gettoken's other results.
constexpr int32_t TOKEN_END = LINK_NONE;
constexpr int32_t TOKEN_WORD = 'w';
constexpr int32_t TOKEN_BACKGROUND = '&';
constexpr int32_t TOKEN_INPUT = '<';
constexpr int32_t TOKEN_OUTPUT = '>';
constexpr int32_t TOKEN_APPEND = 'a'; // ">>"
// How a `>>` output is opened: written at the end, created when missing.
constexpr int32_t OPEN_APPEND_OUTPUT = rt::OPEN_WRITE | rt::OPEN_CREATE | rt::OPEN_APPEND;
constexpr int32_t TOKEN_PIPE = '|';

constexpr int32_t TEXT_SIZE = 1024; // a command text or piece with its NUL
// Words of one pipeline, a null after each command included: more than a
// command text can hold (a word and its blank take two characters), so only
// file-name patterns can reach it.
constexpr int32_t MAX_ARGS = TEXT_SIZE / 2 + 8;
constexpr int32_t MAX_RELAYS = 8; // redirections of one pipeline
constexpr int32_t MAX_STAGES = 8; // commands of one pipeline

// In a word as gettoken stores it, this byte before a character says that it
// was quoted or escaped: it stands for itself, never for a pattern, a variable
// or an assignment. The runner drops the marks once the word is expanded.
constexpr char LITERAL_MARK = '\x01';
// What a mark keeps from its meaning: patterns, variables and assignments.
constexpr const char *MARKED_CHARACTERS = "*?[=$\x01";
// Before a '$' inside double quotes: the value stands for itself too.
constexpr char QUOTED_VARIABLE_MARK = '\x02';

// Statuses the runner itself gives.
constexpr int32_t STATUS_SYNTAX_ERROR = 2;
constexpr int32_t STATUS_CANNOT_RUN = 126;
constexpr int32_t STATUS_NOT_FOUND = 127;

// One redirection: descriptor `fd` is to refer to `path` opened with `mode`.
struct Relay {
    int32_t fd;
    int32_t mode;
    const char *path;
};

// One command of a pipeline: its words argv[first, first + argc) and its
// redirections relays[relay_first, relay_first + relay_count).
struct Stage {
    int32_t first;
    int32_t argc;
    int32_t relay_first;
    int32_t relay_count;
};

// The redirections and commands parsecmd found for one pipeline; `count`
// (of the redirections) comes first.
struct RelayRecord {
    int32_t count;
    std::array<Relay, MAX_RELAYS> relays;
    int32_t stages;
    std::array<Stage, MAX_STAGES> stage;
};

// What a descriptor referred to before savedup, kept in a spare descriptor.
struct DescriptorSave {
    int32_t fd;
    int32_t copy; // negative when fd referred to nothing
};

// Follows quotes and backslashes through a command text, one character at a
// time from a zeroed record: quote_plain is true when `c` stands outside
// quotes and unescaped, with its meaning in the syntax.
struct QuoteScan {
    char quote; // '\'' or '"' while inside one, else 0
    bool escaped;
};
bool quote_plain(QuoteScan *scan, char c);

// Whether the plain '&' at `c` sends its pipeline to the background and also
// ends the piece: a single '&' (not "&&") with more of the line after it
// before a ';' ("sleep 9 & echo started"). A trailing '&' only marks the
// piece's last pipeline, as before; what follows the '&' is then a piece of
// its own.
bool background_ends_piece(const char *c);

// Number of separators between pieces (';', and a '&' that ends one; the
// pieces are numbered 0 to that), or -1 when a quote is left open (reported;
// nothing is to run).
int32_t count_mulline(const char *text);
// Copies piece `index` of `text` into `piece` (TEXT_SIZE bytes) with its NUL
// (and with its '&', when one ends it).
int32_t devide_mulline(const char *text, char *piece, int32_t index);

// With `input` non-null: makes `input` the text that the following calls take
// apart, and returns TOKEN_END. With a null `input`: returns the next token,
// for TOKEN_WORD storing the word in *word (valid until the next `input`).
int32_t gettoken(char *input, char **word);

// Parses the next pipeline of the gettoken input into argv (each command's
// words followed by a null) and *relay_record. Sets *link_token to the link
// that ended it, *relay_val to 1 for a pipeline to run in the background, and
// *keep_status for one whose result is not to become the status. Returns the
// first command's word count, or -1 after a syntax error (reported; the rest
// of the input is skipped).
int32_t parsecmd(char **argv, int32_t *relay_ref, RelayRecord *relay_record, int32_t *relay_val,
                 int32_t *keep_status, int32_t *link_token);

// Runs a parsed pipeline with its redirections: each command a built-in, or
// else a program. Its words are expanded first: variables, then file-name
// patterns (programs/shell/pattern.h), the marks of quoted characters dropped. Words
// NAME=value before a lone command set variables. For a background pipeline, stores the id of what
// runs it in *relay_ref. Returns its status.
int32_t runcmd(char *piece, RelayRecord *relay_record, int32_t *relay_ref, int32_t argc,
               char **argv, int32_t relay_val);

// The last pipeline's status, $? in a word; run_piece sets it.
extern int32_t last_status;
// $0 and the arguments $1 to $9 (`count` words from args[0]); $# is count - 1.
// Without a call $0 is "sh" and there are none.
void set_positional(int32_t count, char **args);
// The value of one of the names $? $# $0 to $9 stand for, or else of the
// variable `name`: as VariableLookup (variables.h).
int32_t lookup_name(const char *name, char *value);

// Takes `text` apart into words (gettoken) and adds each to *out expanded as
// runcmd expands a command's words. Returns the number of words in *out, or
// ERR_NO_MEM (reported) when they do not fit, or ERR_INVALID (not reported)
// for a token that is no word.
struct PatternOutput;
int32_t expand_command_words(char *text, PatternOutput *out);

// Gives variable `name` the value, as `set` does; errors (reported, naming
// `who`) give 1.
int32_t assign_variable(const char *who, const char *name, const char *value);

// Copies `text` into `buffer` (`size` bytes), cut to fit, with its NUL; unlike
// strncpy it writes no padding, which a line's every word would pay for.
void copy_cut(char *buffer, const char *text, uint32_t size);

// Notes in *save what `fd` refers to; resetdup gives it back.
int32_t savedup(DescriptorSave *save, int32_t fd);
int32_t resetdup(DescriptorSave *save);
