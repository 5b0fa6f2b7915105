// The shell's working directory and variables, kept per environment: on the
// board by the kernel's environment calls, on sim by a stand-in in the
// process. Every call acts on the calling environment.
#pragma once

#include <cstdint>

// The working directory into `dir` (PATH_SIZE bytes); 0 or a negative error.
int32_t env_get_dir(char *dir);
int32_t env_set_dir(const char *dir);

// Names and values have at most 29 characters (VAR_NAME_SIZE, VAR_VALUE_SIZE).
int32_t env_get_var(const char *name, char *value);
// A new variable is read-only when `writable` is 0; an existing one keeps its flag.
int32_t env_set_var(const char *name, const char *value, int32_t writable);
int32_t env_remove_var(const char *name);
int32_t env_var_count();
int32_t env_var_at(int32_t index, char *name, char *value);

// FILE_KIND_DIR or FILE_KIND_REGULAR for an existing absolute path, or a negative error.
int32_t path_kind(const char *path);
