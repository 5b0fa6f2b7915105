#include "lib/runtime/ipc.h"

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/trapstubs.h"

namespace {

// The caller's own record in the environment array, where the kernel leaves
// each message: found once by a system call, then kept. A forked child starts
// with its parent's copy of the pointer, so a kept record is checked to be
// the caller's: it is when it names the caller's own page directory (the
// kernel's pointer, the directory's KSEG0 address), which the directory
// window shows as the table of its own region. Every record of a living
// environment names a directory of its own, and a freed one names none, so
// no other record can pass. Records are read-only and written behind our
// back, hence volatile.
const volatile Env *self;

bool is_own_record(const volatile Env &e) {
    Pte own = reinterpret_cast<const volatile Pte *>(USER_PAGE_DIR)[pdx(USER_PAGE_TABLE)];
    return reinterpret_cast<uintptr_t>(e.page_dir) == (KSEG0 | pte_addr(own));
}

const volatile Env &own_record() {
    if (self == nullptr || !is_own_record(*self)) {
        const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
        self = &envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    }
    return *self;
}

} // namespace

int32_t ipc_deliver(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
    int32_t r;
    while ((r = syscall_ipc_try_send(envid, value, srcva, perm)) == ERR_NOT_RECEIVING) {
        syscall_yield();
    }
    return r;
}

int32_t ipc_deliver_and_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                             uint32_t dstva, uint32_t *received, uint32_t *whom,
                             uint32_t *received_perm) {
    int32_t r;
    // A target not waiting: the kernel keeps our turn (only a send to
    // ourselves comes back refused).
    while ((r = syscall_ipc_send_recv(envid, value, srcva, perm | IPC_WAIT_TURN, dstva)) ==
           ERR_NOT_RECEIVING) {
        syscall_yield();
    }
    if (r < 0) return r;
    const volatile Env &me = own_record();
    *whom = me.ipc_from;
    if (received_perm != nullptr) *received_perm = me.ipc_perm;
    *received = me.ipc_value;
    return 0;
}

void ipc_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
    if (int32_t r = ipc_deliver(envid, value, srcva, perm); r < 0) {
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
    const volatile Env &me = own_record();
    if (whom != nullptr) *whom = me.ipc_from;
    if (perm != nullptr) *perm = me.ipc_perm;
    return me.ipc_value;
}

uint32_t ipc_last_sender() {
    return own_record().ipc_from;
}
