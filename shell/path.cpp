#include "shell/path.h"

#include "abi/errors.h"

namespace {

// Appends the parts of `path` to out[0, *length); false when out is full.
bool append_parts(const char *path, char *out, uint32_t size, uint32_t *length) {
    while (*path != '\0') {
        while (*path == '/') ++path;
        const char *end = path;
        while (*end != '\0' && *end != '/') ++end;
        uint32_t part = static_cast<uint32_t>(end - path);
        if (part == 1 && path[0] == '.') {
            // this directory: nothing to add
        } else if (part == 2 && path[0] == '.' && path[1] == '.') {
            while (*length > 0 && out[*length - 1] != '/') --*length;
            if (*length > 0) --*length; // the slash before the part
        } else if (part > 0) {
            if (*length + 1 + part >= size) return false;
            out[(*length)++] = '/';
            for (uint32_t i = 0; i < part; ++i) out[(*length)++] = path[i];
        }
        path = end;
    }
    return true;
}

} // namespace

int32_t path_resolve(const char *dir, const char *path, char *out, uint32_t size) {
    if (size < 2) return ERR_BAD_PATH;
    // Built without its leading "/" for the root, which is added when nothing follows.
    uint32_t length = 0;
    if (path[0] != '/' && !append_parts(dir, out, size, &length)) return ERR_BAD_PATH;
    if (!append_parts(path, out, size, &length)) return ERR_BAD_PATH;
    if (length == 0) out[length++] = '/';
    out[length] = '\0';
    return static_cast<int32_t>(length);
}
