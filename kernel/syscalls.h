// The system-call layer: the dispatcher and its 32 handlers. Every argument
// comes from a user program and is checked before anything changes.
#pragma once

#include <array>
#include <cstdint>

#include "abi/errors.h"
#include "abi/syscalls.h"
#include "abi/trapframe.h"

// A table entry: runs its handler with the arguments of the trap in tf. The
// entries of handlers that take arguments 4 and 5 read them from the caller's
// stack, and only when both words lie in the user range: otherwise no handler
// runs and the call fails with ERR_INVALID.
using SyscallHandler = int32_t (*)(const TrapFrame *tf);
// The table the trap path calls through: the handlers themselves
// (syscall_handlers) while no environment is traced, the tracing entry
// (sys_trace.cpp) for every number while any is. Neither the call path nor
// the switch tests anything: only starting and ending a traced environment
// does.
extern std::array<SyscallHandler, SYSCALL_COUNT> syscall_table;
extern const std::array<SyscallHandler, SYSCALL_COUNT> syscall_handlers;
// Live environments with ENV_FLAG_TRACED: while it is not 0, syscall_table
// holds the tracing entry (the message calls' own path tests this).
extern uint32_t traced_env_count;
// How many arguments each call's handler takes (0 to 5).
extern const std::array<uint8_t, SYSCALL_COUNT> syscall_param_counts;
// The first `count` arguments of the call in tf, as its table entry reads
// them, the rest 0; false when arguments 4 and 5 would come from outside the
// user range (the call then fails with ERR_INVALID).
bool syscall_arguments(const TrapFrame *tf, uint32_t count, uint32_t (&args)[5]);

// Serves one system-call trap whose registers are saved in tf. Inline: it is
// the whole of the trap path's work for a call.
inline void do_syscall(TrapFrame *tf) {
    uint32_t number = tf->regs[REG_A0];
    // The environment resumes after its trap instruction, whatever happens
    // here: a pc left on the trap would trap again forever.
    tf->cp0_epc += 4;
    int32_t result = number < SYSCALL_COUNT ? syscall_table[number](tf) : ERR_NO_SUCH_CALL;
    tf->regs[REG_V0] = static_cast<uint32_t>(result);
}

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
// A send and then, if it went through, a receive, in one call: what a client
// waiting for its answer, or a server answering and waiting for the next
// request, does. A receiver not waiting makes a caller that asks so
// (IPC_WAIT_TURN in perm) wait for its turn among the receiver's senders, in
// the kernel (mailbox.h), and the call is made again then; any other error
// of the send ends the call without a receive.
int32_t sys_ipc_send_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                          uint32_t dstva);
// An alarm message (IPC_VALUE_ALARM from id 0) after milliseconds, in place
// of the caller's last one; 0 only cancels. ERR_INVALID past ALARM_MS_MAX.
int32_t sys_set_alarm(uint32_t milliseconds);

// Device windows.
int32_t sys_write_dev(uint32_t va, uint32_t pa, uint32_t len);
int32_t sys_read_dev(uint32_t va, uint32_t pa, uint32_t len);
// A whole block of 4-byte words between the IDE data register and a user buffer.
int32_t sys_read_dev_block(uint32_t va, uint32_t pa, uint32_t len);
int32_t sys_write_dev_block(uint32_t va, uint32_t pa, uint32_t len);
// Bus-master DMA of the IDE channel over the caller's pages: started over a
// checked list of them, each pinned until the transfer is finished.
int32_t sys_dma_start(uint32_t list_va, uint32_t count, uint32_t flags);
int32_t sys_dma_finish(uint32_t flags);

// Variables and working directory.
int32_t sys_get_env_dir(uint32_t envid, uint32_t buf);
int32_t sys_set_env_dir(uint32_t envid, uint32_t dir);
int32_t sys_get_env_var(uint32_t envid, uint32_t name, uint32_t value_buf);
int32_t sys_set_env_var(uint32_t envid, uint32_t name, uint32_t value, int32_t writable);
int32_t sys_remove_env_var(uint32_t envid, uint32_t name);
int32_t sys_get_env_var_count(uint32_t envid);
int32_t sys_get_env_id_var(uint32_t envid, int32_t index, uint32_t name_buf, uint32_t value_buf);

// What any program may see: the kernel log, environments, the clock.
// The log's bytes from *offset_va on (an offset no longer or not yet kept
// reads from the oldest kept byte) into buf, at most len; *offset_va is
// advanced past them. Returns the bytes copied.
int32_t sys_read_klog(uint32_t offset_va, uint32_t buf, uint32_t len);
// An EnvInfo of any environment, live or a zombie (0: the caller).
int32_t sys_get_env_info(uint32_t envid, uint32_t buf);
// The name the caller or its child runs as: a string of at most
// ENV_NAME_MAX - 1 characters (ERR_INVALID otherwise).
int32_t sys_set_env_name(uint32_t envid, uint32_t name);
// The board's real-time clock as a ClockTime.
int32_t sys_get_clock(uint32_t buf);
// Traces the caller's child envid from now on (ENV_FLAG_TRACED), and all it
// makes; ERR_BAD_ENV for any environment but a live child.
int32_t sys_trace_env(uint32_t envid);
// The clock's registers (second, minute, hour, day, month, year) and its
// status register B as a ClockTime; kernel-private, for the tests.
struct ClockTime;
ClockTime clock_from_rtc(const uint8_t (&raw)[6], uint8_t status_b);
