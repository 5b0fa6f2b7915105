// The shell's variables, kept per environment: on the board by the kernel's
// environment calls, on sim by a stand-in in the process. Every call acts on
// the calling environment. Names and values have at most 29 characters
// (VAR_NAME_SIZE, VAR_VALUE_SIZE in programs/shell/variables.h).
#pragma once

#include <cstdint>

// 0 with the value in `value`, or ERR_VAR_NOT_FOUND.
int32_t env_get_var(const char *name, char *value);
// A new variable is read-only when `writable` is 0; an existing one keeps its flag.
int32_t env_set_var(const char *name, const char *value, int32_t writable);
int32_t env_remove_var(const char *name);
int32_t env_var_count();
int32_t env_var_at(int32_t index, char *name, char *value);
