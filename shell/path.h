// Paths as the shell hands them to the file system: absolute, with "." and
// ".." taken out, resolved against the working directory.
#pragma once

#include <cstdint>

constexpr uint32_t PATH_SIZE = 1024; // a path with its NUL, as the working directory holds it

// Writes into `out` (`size` bytes) the absolute form of `path`: relative
// paths start from `dir` (itself absolute); "." parts go, ".." takes away the
// part before it (at the root it stays at the root), repeated and trailing
// slashes go. Returns the length, or ERR_BAD_PATH when the result does not fit.
int32_t path_resolve(const char *dir, const char *path, char *out, uint32_t size);
