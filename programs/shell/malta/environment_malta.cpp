// The variables of a shell on the board: the kernel's environment calls on
// the calling environment (envid 0).
#include "programs/shell/environment.h"

#include "lib/trapstubs.h"

namespace {

constexpr uint32_t SELF = 0;

uint32_t address(const void *pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}

} // namespace

int32_t env_get_var(const char *name, char *value) {
    return syscall_get_env_var(SELF, address(name), address(value));
}

int32_t env_set_var(const char *name, const char *value, int32_t writable) {
    return syscall_set_env_var(SELF, address(name), address(value), writable);
}

int32_t env_remove_var(const char *name) {
    return syscall_remove_env_var(SELF, address(name));
}

int32_t env_var_count() {
    return syscall_get_env_var_count(SELF);
}

int32_t env_var_at(int32_t index, char *name, char *value) {
    return syscall_get_env_id_var(SELF, index, address(name), address(value));
}
