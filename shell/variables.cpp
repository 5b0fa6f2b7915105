/*
 * Builds the expanded line in a local buffer, then copies it back over the caller's. Values come
 * from the lookup passed in, so the scan does not depend on where variables are kept. Inserted
 * values are not scanned again, so a '$' inside one stays as text.
 */
#include "shell/variables.h"

#include "shell/promptline.h"

#include <cstring>

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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
    for (const char *at = line; *at != '\0';) {
        if (*at != '$' || !is_name_char(at[1])) {
            append(*at++);
            continue;
        }
        char name[VAR_NAME_SIZE];
        uint32_t name_length = 0;
        for (++at; is_name_char(*at); ++at) {
            // A name too long for any variable matches none.
            if (name_length < VAR_NAME_SIZE) name[name_length] = *at;
            // Counts on past the buffer's end, so the check below can tell 30 characters from 29.
            ++name_length;
        }
        ++replaced;
        char value[VAR_VALUE_SIZE];
        if (name_length >= VAR_NAME_SIZE) continue;
        name[name_length] = '\0';
        if (lookup(name, value) < 0) continue;
        for (uint32_t i = 0; i < VAR_VALUE_SIZE && value[i] != '\0'; ++i) append(value[i]);
    }
    result[length] = '\0';
    strcpy(line, result);
    return replaced;
}
