// Variables in command lines: $NAME stands for the value of variable NAME.
#pragma once

#include <cstdint>

constexpr uint32_t VAR_NAME_SIZE = 30;  // a name with its NUL, as the environment keeps it
constexpr uint32_t VAR_VALUE_SIZE = 30; // a value with its NUL

// Looks a variable up: 0 with the value in `value` (VAR_VALUE_SIZE bytes), or
// a negative error when there is none.
using VariableLookup = int32_t (*)(const char *name, char *value);

// Replaces in `line` (a 1024-byte buffer) each $NAME, NAME being letters,
// digits and '_', by the variable's value, or by nothing when there is no
// such variable. A '$' not followed by a name character stays. Characters
// past 1023 are dropped. Returns the number of names replaced.
int32_t expand_variables(char *line, VariableLookup lookup);
