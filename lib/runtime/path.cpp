/*
 * Builds the absolute path as a stack of parts in the caller's buffer: a relative path pushes the
 * working directory's parts first, then its own, so its ".." parts can climb out of that
 * directory.
 */
#include "lib/runtime/path.h"

#include "abi/errors.h"

namespace rt {
namespace {

struct Builder {
    char (&out)[PATH_SIZE];
    uint32_t length; // out[0] is always '/'
    bool overflow;
};

// Appends one part of a path: "." does nothing, ".." drops the last part.
void add_part(Builder &b, const char *part, uint32_t n) {
    if (n == 0 || (n == 1 && part[0] == '.')) return;
    if (n == 2 && part[0] == '.' && part[1] == '.') {
        while (b.length > 1 && b.out[b.length - 1] != '/') b.length--;
        if (b.length > 1) b.length--; // the slash before the dropped part
        return;
    }
    if (b.length > 1) {
        if (b.length + 1 >= PATH_SIZE) {
            b.overflow = true;
            return;
        }
        b.out[b.length++] = '/';
    }
    for (uint32_t i = 0; i < n; i++) {
        // The extra byte keeps room for the NUL that resolve_path writes at out[length].
        if (b.length + 1 >= PATH_SIZE) {
            b.overflow = true;
            return;
        }
        b.out[b.length++] = part[i];
    }
}

void add_path(Builder &b, const char *path) {
    while (*path != '\0' && !b.overflow) {
        while (*path == '/') path++;
        uint32_t n = 0;
        while (path[n] != '\0' && path[n] != '/') n++;
        add_part(b, path, n);
        path += n;
    }
}

} // namespace

int32_t resolve_path(const char *cwd, const char *path, char (&out)[PATH_SIZE]) {
    if (path[0] == '\0') return ERR_BAD_PATH;
    Builder b{out, 1, false};
    out[0] = '/';
    if (path[0] != '/') add_path(b, cwd);
    add_path(b, path);
    if (b.overflow) return ERR_BAD_PATH;
    out[b.length] = '\0';
    return static_cast<int32_t>(b.length);
}

} // namespace rt
