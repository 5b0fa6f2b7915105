// One stub per system call: the call number and the stub's own arguments go
// to msyscall unchanged; the kernel's result comes back unchanged.
#include "lib/trapstubs.h"

#include "abi/syscalls.h"
#include "lib/runtime/syscall_trap.h"

// msyscall is variadic, so the compiler checks neither the count nor the order of the words after
// the number; a stub's parameters and its call have to be kept in step by hand.
int32_t syscall_putchar(uint32_t c) {
    return msyscall(SYS_PUTCHAR, c);
}
// s is an address carried as a plain word: the stub never reads the bytes there, so a bad s or num
// can only show in the kernel's result.
int32_t syscall_print_cons(uint32_t s, uint32_t num) {
    return msyscall(SYS_PRINT_CONS, s, num);
}
// Only register 4 is set here; registers 5 to 7 keep whatever they held before the call.
int32_t syscall_getenvid() {
    return msyscall(SYS_GETENVID);
}
int32_t syscall_yield() {
    return msyscall(SYS_YIELD);
}
int32_t syscall_env_destroy(uint32_t envid) {
    return msyscall(SYS_ENV_DESTROY, envid);
}
int32_t syscall_env_exit(uint32_t envid, uint32_t code) {
    return msyscall(SYS_ENV_EXIT, envid, code);
}
int32_t syscall_set_tlb_mod_entry(uint32_t envid, uint32_t entry) {
    return msyscall(SYS_SET_TLB_MOD_ENTRY, envid, entry);
}
int32_t syscall_mem_alloc(uint32_t envid, uint32_t va, uint32_t perm) {
    return msyscall(SYS_MEM_ALLOC, envid, va, perm);
}
// Five words are the most msyscall carries: srcid, srcva and dstid travel in registers 5 to 7,
// dstva at sp + 16 and perm at sp + 20. A sixth would have no place.
int32_t syscall_mem_map(uint32_t srcid, uint32_t srcva, uint32_t dstid, uint32_t dstva,
                        uint32_t perm) {
    return msyscall(SYS_MEM_MAP, srcid, srcva, dstid, dstva, perm);
}
int32_t syscall_mem_unmap(uint32_t envid, uint32_t va) {
    return msyscall(SYS_MEM_UNMAP, envid, va);
}
int32_t syscall_exofork() {
    return msyscall(SYS_EXOFORK);
}
int32_t syscall_set_env_status(uint32_t envid, uint32_t status) {
    return msyscall(SYS_SET_ENV_STATUS, envid, status);
}
int32_t syscall_set_trapframe(uint32_t envid, uint32_t tf) {
    return msyscall(SYS_SET_TRAPFRAME, envid, tf);
}

void syscall_panic(uint32_t msg) {
    // The result is kept only for the message below; _user_panic does not return, so the caller
    // never gets control back.
    int32_t r = msyscall(SYS_PANIC, msg);
    // The kernel ends the caller on this call (or, for a program in kernel
    // mode, halts); coming back means something is badly wrong.
    _user_panic("lib/trapstubs", 57, "SYS_panic returned %d", r);
}

int32_t syscall_ipc_try_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
    return msyscall(SYS_IPC_TRY_SEND, envid, value, srcva, perm);
}
int32_t syscall_ipc_recv(uint32_t dstva) {
    return msyscall(SYS_IPC_RECV, dstva);
}
// The first four words stand where syscall_ipc_try_send puts them, perm at sp + 16, and dstva
// takes the last place, sp + 20.
int32_t syscall_ipc_send_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                              uint32_t dstva) {
    return msyscall(SYS_IPC_SEND_RECV, envid, value, srcva, perm, dstva);
}
// One trap per call and no loop, so a caller that wants to try again has to do so itself.
int32_t syscall_cgetc() {
    return msyscall(SYS_CGETC);
}
int32_t syscall_write_dev(uint32_t va, uint32_t pa, uint32_t len) {
    return msyscall(SYS_WRITE_DEV, va, pa, len);
}
int32_t syscall_read_dev(uint32_t va, uint32_t pa, uint32_t len) {
    return msyscall(SYS_READ_DEV, va, pa, len);
}
int32_t syscall_get_env_dir(uint32_t envid, uint32_t buf) {
    return msyscall(SYS_GET_ENV_DIR, envid, buf);
}
int32_t syscall_set_env_dir(uint32_t envid, uint32_t dir) {
    return msyscall(SYS_SET_ENV_DIR, envid, dir);
}
int32_t syscall_get_env_var(uint32_t envid, uint32_t name, uint32_t value_buf) {
    return msyscall(SYS_GET_ENV_VAR, envid, name, value_buf);
}
// writable is signed but fills one 32-bit word like the others, at sp + 16. A 64-bit parameter
// would take two words and shift what follows it.
int32_t syscall_set_env_var(uint32_t envid, uint32_t name, uint32_t value, int32_t writable) {
    return msyscall(SYS_SET_ENV_VAR, envid, name, value, writable);
}
int32_t syscall_remove_env_var(uint32_t envid, uint32_t name) {
    return msyscall(SYS_REMOVE_ENV_VAR, envid, name);
}
int32_t syscall_get_env_var_count(uint32_t envid) {
    return msyscall(SYS_GET_ENV_VAR_COUNT, envid);
}
// index is not checked here: -1 reaches the kernel as 0xffffffff in register 6.
int32_t syscall_get_env_id_var(uint32_t envid, int32_t index, uint32_t name_buf,
                               uint32_t value_buf) {
    return msyscall(SYS_GET_ENV_ID_VAR, envid, index, name_buf, value_buf);
}
int32_t syscall_set_alarm(uint32_t milliseconds) {
    return msyscall(SYS_SET_ALARM, milliseconds);
}

int32_t syscall_read_klog(uint32_t offset_va, uint32_t buf, uint32_t len) {
    return msyscall(SYS_READ_KLOG, offset_va, buf, len);
}

int32_t syscall_get_env_info(uint32_t envid, uint32_t buf) {
    return msyscall(SYS_GET_ENV_INFO, envid, buf);
}

int32_t syscall_set_env_name(uint32_t envid, uint32_t name) {
    return msyscall(SYS_SET_ENV_NAME, envid, name);
}

int32_t syscall_get_clock(uint32_t buf) {
    return msyscall(SYS_GET_CLOCK, buf);
}

int32_t syscall_trace_env(uint32_t envid) {
    return msyscall(SYS_TRACE_ENV, envid);
}

// The order va, pa, len is the same for reads and writes, single or block, so the call number
// alone sets the direction.
int32_t syscall_read_dev_block(uint32_t va, uint32_t pa, uint32_t len) {
    return msyscall(SYS_READ_DEV_BLOCK, va, pa, len);
}

int32_t syscall_write_dev_block(uint32_t va, uint32_t pa, uint32_t len) {
    return msyscall(SYS_WRITE_DEV_BLOCK, va, pa, len);
}

int32_t syscall_dma_start(uint32_t list, uint32_t count, uint32_t flags) {
    return msyscall(SYS_DMA_START, list, count, flags);
}

// flags is the first argument here and travels in register 5, while syscall_dma_start passes its
// flags third, in register 7.
int32_t syscall_dma_finish(uint32_t flags) {
    return msyscall(SYS_DMA_FINISH, flags);
}
