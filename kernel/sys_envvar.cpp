// Environment variables and the working directory, kept in the Env record.
// Every string the caller hands over is copied into a bounded kernel buffer
// first, and every output buffer is checked, before anything changes: a call
// refused for any reason leaves the record and the caller's buffers as they were.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "kernel/core/env.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

namespace {

using VarField = char[ENV_VAR_FIELD];

// A name or value from the caller: at most 29 characters, within the user range.
[[nodiscard]] bool copy_var_field(VarField &dst, uint32_t va) {
    return copy_string_from_user(dst, va, ENV_VAR_FIELD) >= 0;
}

// Output buffers have room for a whole field, as the callers promise.
bool field_buffer_ok(uint32_t va) {
    return user_buffer_in_range(va, ENV_VAR_FIELD);
}

void copy_string_to_user(uint32_t va, const char *s) {
    copy_to_user(va, s, static_cast<uint32_t>(strlen(s)) + 1);
}

// The slot in use holding this name, or null.
EnvVar *find_var(Env *e, const char *name) {
    for (int32_t i = 0; i < e->var_count; i++) {
        if (strcmp(e->vars[i].name, name) == 0) return &e->vars[i];
    }
    return nullptr;
}

} // namespace

int32_t sys_get_env_dir(uint32_t envid, uint32_t buf) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    if (!user_buffer_in_range(buf, ENV_DIR_SIZE)) return ERR_INVALID;
    copy_string_to_user(buf, e->dir);
    return 0;
}

int32_t sys_set_env_dir(uint32_t envid, uint32_t dir) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    char new_dir[ENV_DIR_SIZE];
    int32_t len = copy_string_from_user(new_dir, dir, sizeof new_dir);
    if (len < 0) return ERR_INVALID;
    memcpy(e->dir, new_dir, static_cast<size_t>(len) + 1);
    return 0;
}

int32_t sys_get_env_var(uint32_t envid, uint32_t name, uint32_t value_buf) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    VarField wanted;
    if (!copy_var_field(wanted, name) || !field_buffer_ok(value_buf)) return ERR_INVALID;
    const EnvVar *var = find_var(e, wanted);
    if (!var) return ERR_VAR_NOT_FOUND;
    copy_string_to_user(value_buf, var->value);
    return 0;
}

int32_t sys_set_env_var(uint32_t envid, uint32_t name, uint32_t value, int32_t writable) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    VarField new_name;
    VarField new_value;
    if (!copy_var_field(new_name, name) || !copy_var_field(new_value, value)) return ERR_INVALID;

    if (EnvVar *var = find_var(e, new_name)) {
        // An existing variable keeps its slot, name and flag; only the value changes.
        if (var->writable == 0) return ERR_VAR_READ_ONLY;
        strcpy(var->value, new_value);
        return 0;
    }
    if (e->var_count >= ENV_VAR_MAX) return ERR_VAR_TABLE_FULL;
    EnvVar *var = &e->vars[e->var_count++];
    var->writable = writable;
    strcpy(var->name, new_name);
    strcpy(var->value, new_value);
    return 0;
}

int32_t sys_remove_env_var(uint32_t envid, uint32_t name) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    VarField wanted;
    if (!copy_var_field(wanted, name)) return ERR_INVALID;
    EnvVar *var = find_var(e, wanted);
    if (!var) return ERR_VAR_NOT_FOUND;
    if (var->writable == 0) return ERR_VAR_READ_ONLY;
    // Later slots move down one by one, so the others keep their order; the
    // last slot becomes free with its old contents.
    for (EnvVar *next = var + 1; next < e->vars + e->var_count; next++) next[-1] = *next;
    e->var_count--;
    return 0;
}

int32_t sys_get_env_var_count(uint32_t envid) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    return e->var_count;
}

int32_t sys_get_env_id_var(uint32_t envid, int32_t index, uint32_t name_buf, uint32_t value_buf) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    if (!field_buffer_ok(name_buf) || !field_buffer_ok(value_buf)) return ERR_INVALID;
    if (index < 0 || index >= e->var_count) return ERR_VAR_NOT_FOUND;
    copy_string_to_user(name_buf, e->vars[index].name);
    copy_string_to_user(value_buf, e->vars[index].value);
    return 0;
}
