#include "lib/runtime/ipc.h"

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

void ipc_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
    int32_t r;
    while ((r = syscall_ipc_try_send(envid, value, srcva, perm)) == ERR_NOT_RECEIVING) {
        syscall_yield();
    }
    if (r < 0) {
        _user_panic("lib/runtime/ipc", __LINE__, "ipc_send: sending to env %08x failed with %d",
                    envid, r);
    }
}

uint32_t ipc_recv(uint32_t *whom, uint32_t dstva, uint32_t *perm) {
    int32_t r = syscall_ipc_recv(dstva);
    if (r < 0) {
        _user_panic("lib/runtime/ipc", __LINE__, "ipc_recv: receiving at %08x failed with %d",
                    dstva, r);
    }
    // The kernel left the message in our own record; the window is read-only
    // and written behind our back, hence volatile.
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &self = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    if (whom != nullptr) *whom = self.ipc_from;
    if (perm != nullptr) *perm = self.ipc_perm;
    return self.ipc_value;
}
