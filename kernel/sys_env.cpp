// PLACEHOLDER until the handlers of this area land: every call fails.
#include "abi/errors.h"
#include "kernel/syscalls.h"

int32_t sys_env_destroy(uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_env_exit(uint32_t, int32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_set_tlb_mod_entry(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_exofork() {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_set_env_status(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_set_trapframe(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
