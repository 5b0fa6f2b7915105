#include "programs/shell/variables.h"

#include "programs/shell/command.h"
#include "programs/shell/promptline.h"

#include <cstring>

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// $? $# and $0 to $9 are one character long.
bool is_special_name(char c) {
    return c == '?' || c == '#' || (c >= '0' && c <= '9');
}

} // namespace

int32_t expand_variables(char *line, VariableLookup lookup) {
    constexpr int32_t LIMIT = HISTORY_SLOT_SIZE - 1;
    char result[HISTORY_SLOT_SIZE];
    int32_t length = 0;
    int32_t replaced = 0;
    auto append = [&](char c) {
        if (length < LIMIT) result[length++] = c;
    };
    bool quoted = false; // the value goes in marked, standing for itself
    auto append_value = [&](const char *value, uint32_t size) {
        for (uint32_t i = 0; i < size && value[i] != '\0'; ++i) {
            if (quoted && strchr(MARKED_CHARACTERS, value[i]) != nullptr) append(LITERAL_MARK);
            append(value[i]);
        }
    };
    for (const char *at = line; *at != '\0';) {
        quoted = *at == QUOTED_VARIABLE_MARK;
        if (quoted) ++at;
        if (*at == '\0') break;
        if (*at == LITERAL_MARK && at[1] != '\0') {
            append(*at++); // a quoted character, '$' too, stays with its mark
            append(*at++);
            continue;
        }
        if (*at == '$' && is_special_name(at[1])) {
            // A digit after '$' is a name of its own: $12 is $1, then 2.
            char name[2] = {at[1], '\0'};
            char value[SPECIAL_VALUE_SIZE];
            at += 2;
            ++replaced;
            if (lookup(name, value) < 0) continue;
            append_value(value, sizeof value);
            continue;
        }
        if (*at != '$' || !is_name_char(at[1])) {
            append(*at++);
            continue;
        }
        char name[VAR_NAME_SIZE];
        uint32_t name_length = 0;
        for (++at; is_name_char(*at); ++at) {
            // A name too long for any variable matches none.
            if (name_length < VAR_NAME_SIZE) name[name_length] = *at;
            ++name_length;
        }
        ++replaced;
        char value[VAR_VALUE_SIZE];
        if (name_length >= VAR_NAME_SIZE) continue;
        name[name_length] = '\0';
        if (lookup(name, value) < 0) continue;
        append_value(value, VAR_VALUE_SIZE);
    }
    result[length] = '\0';
    strcpy(line, result);
    return replaced;
}
