// File-name patterns: the matcher, and the walk that expands a pattern
// through the directories it names.
#include "programs/shell/pattern.h"

#include "programs/shell/command.h"

#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/runtime/io.h"

#include <array>
#include <cstring>

namespace {

// The character at `at` (after its mark, if any); *literal says it had one.
char take(const char **at, bool *literal) {
    *literal = **at == LITERAL_MARK && (*at)[1] != '\0';
    if (*literal) ++*at;
    return *(*at)++;
}

// Matches `c` against the set at `at` (just past '['); sets *end past its ']'.
// A set without its ']' is no set: false with *end null.
bool match_set(const char *at, char c, const char **end) {
    bool negated = *at == '!' || *at == '^';
    if (negated) ++at;
    bool found = false;
    bool first = true;
    for (;;) {
        if (*at == '\0') {
            *end = nullptr;
            return false;
        }
        bool literal = false;
        char low = take(&at, &literal);
        if (low == ']' && !literal && !first) break;
        first = false;
        char high = low;
        if (*at == '-' && at[1] != ']' && at[1] != '\0') {
            ++at;
            high = take(&at, &literal);
        }
        if (c >= low && c <= high) found = true;
    }
    *end = at;
    return found != negated;
}

// One pass with a single way back: after a mismatch the last '*' takes one
// more character. Later stars never need an earlier one to take more, so the
// time stays within pattern length times name length, whatever the stars.
bool match_from(const char *pattern, const char *name) {
    const char *star_pattern = nullptr; // just past the last '*'
    const char *star_name = nullptr;    // where that star's match ends for now
    while (*name != '\0') {
        bool matched = false;
        if (*pattern != '\0') {
            bool literal = false;
            const char *at = pattern;
            char p = take(&at, &literal);
            if (!literal && p == '*') {
                star_pattern = at;
                star_name = name;
                pattern = at;
                continue;
            }
            const char *next = at;
            if (!literal && p == '?') {
                matched = true;
            } else if (!literal && p == '[') {
                const char *end = nullptr;
                bool in = match_set(at, *name, &end);
                // No closing ']': the '[' is an ordinary character.
                matched = end != nullptr ? in : *name == '[';
                if (end != nullptr) next = end;
            } else {
                matched = p == *name;
            }
            if (matched) {
                pattern = next;
                ++name;
                continue;
            }
        }
        if (star_pattern == nullptr) return false;
        pattern = star_pattern;
        name = ++star_name;
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// Paths found so far: each with its NUL in `bytes`, listed in `paths`.
struct PathList {
    std::array<char, 4096> bytes;
    uint32_t used;
    std::array<const char *, MAX_ARGS> paths;
    int32_t count;
};
PathList lists[2];

// Adds dir + name, with a '/' after it when more components follow.
bool add_path(PathList *list, const char *dir, const char *name, bool slash) {
    uint32_t dir_length = static_cast<uint32_t>(strlen(dir));
    uint32_t length = dir_length + static_cast<uint32_t>(strlen(name)) + (slash ? 2 : 1);
    if (list->count == MAX_ARGS || list->used + length > list->bytes.size()) return false;
    char *at = list->bytes.data() + list->used;
    memcpy(at, dir, dir_length);
    strcpy(at + dir_length, name);
    if (slash) strcpy(at + length - 2, "/");
    list->paths[list->count++] = at;
    list->used += length;
    return true;
}

// Component `component` (marks removed unless it is a pattern) appended to
// each path of `from` that exists, or matched against each directory's names.
// False when the results do not fit.
bool step(const PathList &from, const char *component, bool last, PathList *to) {
    to->used = 0;
    to->count = 0;
    char plain[FILE_NAME_MAX];
    if (!has_pattern(component)) {
        uint32_t n = 0;
        for (const char *at = component; *at != '\0' && n + 1 < sizeof plain; ++at) {
            if (*at == LITERAL_MARK && at[1] != '\0') ++at;
            plain[n++] = *at;
        }
        plain[n] = '\0';
    }
    bool hidden_ok = component[0] == '.' || (component[0] == LITERAL_MARK && component[1] == '.');
    for (int32_t i = 0; i < from.count; ++i) {
        const char *dir = from.paths[i];
        char path[rt::PATH_SIZE];
        if (!has_pattern(component)) {
            if (strlen(dir) + strlen(plain) + 1 > sizeof path) continue;
            strcpy(path, dir);
            strcpy(path + strlen(dir), plain);
            int32_t fd = rt::open(path, rt::OPEN_READ);
            if (fd < 0) continue;
            rt::close(fd);
            if (!add_path(to, dir, plain, !last)) return false;
            continue;
        }
        int32_t fd = rt::open(dir[0] == '\0' ? "." : dir, rt::OPEN_READ);
        if (fd < 0) continue;
        DirEntry entry;
        bool fits = true;
        while (fits && rt::readn(fd, &entry, sizeof entry) == sizeof entry) {
            entry.name[FILE_NAME_MAX - 1] = '\0';
            if (entry.name[0] == '\0' || (entry.name[0] == '.' && !hidden_ok)) continue;
            if (!last && entry.kind != FILE_KIND_DIR) continue;
            if (pattern_match(component, entry.name)) fits = add_path(to, dir, entry.name, !last);
        }
        rt::close(fd);
        if (!fits) return false;
    }
    return true;
}

} // namespace

bool pattern_match(const char *pattern, const char *name) {
    return match_from(pattern, name);
}

bool has_pattern(const char *word) {
    for (; *word != '\0'; ++word) {
        if (*word == LITERAL_MARK && word[1] != '\0') {
            ++word;
        } else if (*word == '*' || *word == '?' || *word == '[') {
            return true;
        }
    }
    return false;
}

int32_t expand_pattern(const char *word, PatternOutput *out) {
    PathList *from = &lists[0];
    PathList *to = &lists[1];
    from->used = 0;
    from->count = 0;
    const char *at = word;
    // The paths so far each end with '/' (or are empty: the working directory).
    add_path(from, *at == '/' ? "/" : "", "", false);
    while (*at == '/') ++at;
    while (*at != '\0' && from->count > 0) {
        char component[FILE_NAME_MAX * 2];
        uint32_t n = 0;
        for (; *at != '\0' && *at != '/'; ++at) {
            if (n + 1 >= sizeof component) return 0;
            component[n++] = *at;
        }
        component[n] = '\0';
        // A component before a '/' (a trailing one too) matches only directories.
        bool last = *at == '\0';
        while (*at == '/') ++at;
        if (!step(*from, component, last, to)) return ERR_NO_MEM;
        PathList *swap = from;
        from = to;
        to = swap;
    }
    if (*at != '\0') return 0;
    // Sorted by name: an insertion sort, as the lists are short.
    for (int32_t i = 1; i < from->count; ++i) {
        const char *path = from->paths[i];
        int32_t j = i;
        for (; j > 0 && strcmp(from->paths[j - 1], path) > 0; --j)
            from->paths[j] = from->paths[j - 1];
        from->paths[j] = path;
    }
    uint32_t bytes = 0;
    for (int32_t i = 0; i < from->count; ++i)
        bytes += static_cast<uint32_t>(strlen(from->paths[i])) + 1;
    if (out->count + from->count > out->capacity || out->used + bytes > out->size)
        return ERR_NO_MEM;
    for (int32_t i = 0; i < from->count; ++i) {
        char *copy = out->bytes + out->used;
        strcpy(copy, from->paths[i]);
        out->used += static_cast<uint32_t>(strlen(copy)) + 1;
        out->paths[out->count++] = copy;
    }
    return from->count;
}
