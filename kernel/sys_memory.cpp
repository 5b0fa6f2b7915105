// PLACEHOLDER until the handlers of this area land: every call fails.
#include "abi/errors.h"
#include "kernel/syscalls.h"

int32_t sys_mem_alloc(uint32_t, uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_mem_map(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
int32_t sys_mem_unmap(uint32_t, uint32_t) {
    return ERR_NO_SUCH_CALL;
}
