// PLACEHOLDER until the handlers of this area land: every call fails.
#include "abi/errors.h"
#include "kernel/syscalls.h"

int32_t sys_get_env_dir(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_set_env_dir(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_get_env_var(uint32_t, uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_set_env_var(uint32_t, uint32_t, uint32_t, int32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_remove_env_var(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_get_env_var_count(uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_get_env_id_var(uint32_t, int32_t, uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
