// File-name patterns: * any run of characters, ? any one, [...] one of a set
// (a-z ranges; ! or ^ first negates). A character after LITERAL_MARK
// (command.h) stands for itself.
#pragma once

#include <cstdint>

// True when `name` matches all of `pattern`. A '/' in either is an ordinary
// character here: expand_pattern matches one path component at a time.
bool pattern_match(const char *pattern, const char *name);

// True when `word` holds a '*', '?' or '[' without a mark before it.
bool has_pattern(const char *word);

// Where expand_pattern puts the paths it finds, each with its NUL.
struct PatternOutput {
    char *bytes;
    uint32_t size;
    uint32_t used;
    char **paths;
    int32_t capacity;
    int32_t count;
};

// Expands the pattern `word` against the file system, one path component at a
// time (a component without a pattern is taken as it is), into `out`, sorted.
// Names starting with '.' match only a component that starts with a '.' of
// its own. Returns the number of paths added: 0 when nothing matches, or
// ERR_NO_MEM when they do not fit `out` (nothing is added then).
int32_t expand_pattern(const char *word, PatternOutput *out);
