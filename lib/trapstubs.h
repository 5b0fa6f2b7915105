// The user side of every system call: one plain function per call, passing
// its arguments unchanged and returning what the kernel left in register 2.
#pragma once

#include <cstdint>

int32_t syscall_putchar(uint32_t c);
int32_t syscall_print_cons(uint32_t s, uint32_t num);
int32_t syscall_getenvid();
int32_t syscall_yield();
int32_t syscall_env_destroy(uint32_t envid);
int32_t syscall_env_exit(uint32_t envid, uint32_t code);
int32_t syscall_set_tlb_mod_entry(uint32_t envid, uint32_t entry);
int32_t syscall_mem_alloc(uint32_t envid, uint32_t va, uint32_t perm);
int32_t syscall_mem_map(uint32_t srcid, uint32_t srcva, uint32_t dstid, uint32_t dstva,
                        uint32_t perm);
int32_t syscall_mem_unmap(uint32_t envid, uint32_t va);
int32_t syscall_exofork();
int32_t syscall_set_env_status(uint32_t envid, uint32_t status);
int32_t syscall_set_trapframe(uint32_t envid, uint32_t tf);
[[noreturn]] void syscall_panic(uint32_t msg);
int32_t syscall_ipc_try_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm);
int32_t syscall_ipc_recv(uint32_t dstva);
int32_t syscall_ipc_send_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                              uint32_t dstva);
int32_t syscall_cgetc();
int32_t syscall_write_dev(uint32_t va, uint32_t pa, uint32_t len);
int32_t syscall_read_dev(uint32_t va, uint32_t pa, uint32_t len);
// len bytes, whole words up to DEV_BLOCK_MAX, between the IDE data register and va.
int32_t syscall_read_dev_block(uint32_t va, uint32_t pa, uint32_t len);
int32_t syscall_write_dev_block(uint32_t va, uint32_t pa, uint32_t len);
// Bus-master DMA over the count pages whose addresses list holds (flags:
// DMA_TO_MEMORY); finish: 0, ERR_IO, or DMA_RUNNING (flags: DMA_ABORT).
int32_t syscall_dma_start(uint32_t list, uint32_t count, uint32_t flags);
int32_t syscall_dma_finish(uint32_t flags);
int32_t syscall_get_env_dir(uint32_t envid, uint32_t buf);
int32_t syscall_set_env_dir(uint32_t envid, uint32_t dir);
int32_t syscall_get_env_var(uint32_t envid, uint32_t name, uint32_t value_buf);
int32_t syscall_set_env_var(uint32_t envid, uint32_t name, uint32_t value, int32_t writable);
int32_t syscall_remove_env_var(uint32_t envid, uint32_t name);
int32_t syscall_get_env_var_count(uint32_t envid);
int32_t syscall_get_env_id_var(uint32_t envid, int32_t index, uint32_t name_buf,
                               uint32_t value_buf);
int32_t syscall_set_alarm(uint32_t milliseconds);
int32_t syscall_read_klog(uint32_t offset_va, uint32_t buf, uint32_t len);
int32_t syscall_get_env_info(uint32_t envid, uint32_t buf);
int32_t syscall_set_env_name(uint32_t envid, uint32_t name);
int32_t syscall_get_clock(uint32_t buf);
int32_t syscall_trace_env(uint32_t envid);
