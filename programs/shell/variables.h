// Variables in command lines: $NAME stands for the value of variable NAME.
#pragma once

#include <cstdint>

constexpr uint32_t VAR_NAME_SIZE = 30;  // a name with its NUL, as the environment keeps it
constexpr uint32_t VAR_VALUE_SIZE = 30; // a value with its NUL
// The value of $?, $#, or $0 to $9 (a script's name and arguments), with its NUL.
constexpr uint32_t SPECIAL_VALUE_SIZE = 128;

// Looks a variable up: 0 with the value in `value` (VAR_VALUE_SIZE bytes, or
// SPECIAL_VALUE_SIZE for the one-character names), or a negative error when
// there is none.
using VariableLookup = int32_t (*)(const char *name, char *value);

// Replaces in `line` (a 1024-byte buffer) each $NAME, NAME being letters,
// digits and '_', by the variable's value, or by nothing when there is no
// such variable; $? $# and $0 to $9 are names of one character. A '$' not
// followed by a name character stays, and so does a character after
// LITERAL_MARK (command.h), with its mark. Characters past 1023 are dropped.
// Returns the number of names replaced.
int32_t expand_variables(char *line, VariableLookup lookup);
