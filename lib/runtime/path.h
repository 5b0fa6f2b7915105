// Path resolution, the same on both platforms: a path relative to the working
// directory becomes an absolute one, with "." and ".." parts and repeated
// slashes taken out, before it reaches the file system.
#pragma once

#include <cstdint>

namespace rt {

constexpr uint32_t PATH_SIZE = 1024; // bytes of a resolved path, NUL included

// Writes the absolute form of `path` (relative paths start at `cwd`, itself
// absolute) into out. ".." at the root stays at the root. Returns the length,
// or ERR_BAD_PATH for an empty path or a result of PATH_SIZE bytes or more.
int32_t resolve_path(const char *cwd, const char *path, char (&out)[PATH_SIZE]);

} // namespace rt
