// The variables of a shell on Linux: kept in the process the way the kernel
// keeps them in an environment (a fork copies them, read-only variables
// refuse changes).
#include "programs/shell/environment.h"

#include "programs/shell/variables.h"

#include "abi/errors.h"

#include <array>
#include <cstring>

namespace {

constexpr int32_t VAR_SLOTS = 30;

struct Variable {
    char name[VAR_NAME_SIZE];
    char value[VAR_VALUE_SIZE];
    int32_t writable;
};

std::array<Variable, VAR_SLOTS> vars;
int32_t var_count = 0;

Variable *find(const char *name) {
    for (int32_t i = 0; i < var_count; ++i) {
        if (strcmp(vars[i].name, name) == 0) return &vars[i];
    }
    return nullptr;
}

bool fits(const char *text, uint32_t size) {
    return strlen(text) < size;
}

} // namespace

int32_t env_get_var(const char *name, char *value) {
    const Variable *var = find(name);
    if (var == nullptr) return ERR_VAR_NOT_FOUND;
    strcpy(value, var->value);
    return 0;
}

int32_t env_set_var(const char *name, const char *value, int32_t writable) {
    if (!fits(name, VAR_NAME_SIZE) || !fits(value, VAR_VALUE_SIZE)) return ERR_INVALID;
    Variable *var = find(name);
    if (var != nullptr && var->writable == 0) return ERR_VAR_READ_ONLY;
    if (var == nullptr) {
        if (var_count == VAR_SLOTS) return ERR_VAR_TABLE_FULL;
        var = &vars[var_count++];
        var->writable = writable;
        strcpy(var->name, name);
    }
    strcpy(var->value, value);
    return 0;
}

int32_t env_remove_var(const char *name) {
    Variable *var = find(name);
    if (var == nullptr) return ERR_VAR_NOT_FOUND;
    if (var->writable == 0) return ERR_VAR_READ_ONLY;
    for (Variable *next = var + 1; next < &vars[var_count]; ++next) next[-1] = *next;
    --var_count;
    return 0;
}

int32_t env_var_count() {
    return var_count;
}

int32_t env_var_at(int32_t index, char *name, char *value) {
    if (index < 0 || index >= var_count) return ERR_VAR_NOT_FOUND;
    strcpy(name, vars[index].name);
    strcpy(value, vars[index].value);
    return 0;
}
