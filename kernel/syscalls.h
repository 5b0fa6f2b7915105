// The system-call layer: the dispatcher and its 26 handlers. Every argument
// comes from a user program and is checked before anything changes.
#pragma once

#include <cstdint>

#include "abi/trapframe.h"

// Serves one system-call trap whose registers are saved in tf.
void do_syscall(TrapFrame *tf);

// Console, identity, scheduling, panic.
void sys_putchar(int32_t c);
int32_t sys_print_cons(uint32_t s, uint32_t num);
uint32_t sys_getenvid();
[[noreturn]] void sys_yield();
[[noreturn]] void sys_panic(uint32_t msg);
int32_t sys_cgetc();

// Memory mapping.
int32_t sys_mem_alloc(uint32_t envid, uint32_t va, uint32_t perm);
int32_t sys_mem_map(uint32_t srcid, uint32_t srcva, uint32_t dstid, uint32_t dstva, uint32_t perm);
int32_t sys_mem_unmap(uint32_t envid, uint32_t va);

// Environment lifecycle.
int32_t sys_env_destroy(uint32_t envid);
int32_t sys_env_exit(uint32_t envid, int32_t code);
int32_t sys_set_tlb_mod_entry(uint32_t envid, uint32_t entry);
int32_t sys_exofork();
int32_t sys_set_env_status(uint32_t envid, uint32_t status);
int32_t sys_set_trapframe(uint32_t envid, uint32_t tf);

// Messages.
int32_t sys_ipc_try_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm);
int32_t sys_ipc_recv(uint32_t dstva);

// Device windows.
int32_t sys_write_dev(uint32_t va, uint32_t pa, uint32_t len);
int32_t sys_read_dev(uint32_t va, uint32_t pa, uint32_t len);

// Variables and working directory.
int32_t sys_get_env_dir(uint32_t envid, uint32_t buf);
int32_t sys_set_env_dir(uint32_t envid, uint32_t dir);
int32_t sys_get_env_var(uint32_t envid, uint32_t name, uint32_t value_buf);
int32_t sys_set_env_var(uint32_t envid, uint32_t name, uint32_t value, int32_t writable);
int32_t sys_remove_env_var(uint32_t envid, uint32_t name);
int32_t sys_get_env_var_count(uint32_t envid);
int32_t sys_get_env_id_var(uint32_t envid, int32_t index, uint32_t name_buf, uint32_t value_buf);
