// The system calls, in call-number order. This list is the one source of the
// numbers, the kernel's dispatch table and the user stubs.
#pragma once

#include <cstdint>

#define ENUMERATE_SYSCALLS(S)                                                                      \
    S(PUTCHAR, putchar)                                                                            \
    S(PRINT_CONS, print_cons)                                                                      \
    S(GETENVID, getenvid)                                                                          \
    S(YIELD, yield)                                                                                \
    S(ENV_DESTROY, env_destroy)                                                                    \
    S(ENV_EXIT, env_exit)                                                                          \
    S(SET_TLB_MOD_ENTRY, set_tlb_mod_entry)                                                        \
    S(MEM_ALLOC, mem_alloc)                                                                        \
    S(MEM_MAP, mem_map)                                                                            \
    S(MEM_UNMAP, mem_unmap)                                                                        \
    S(EXOFORK, exofork)                                                                            \
    S(SET_ENV_STATUS, set_env_status)                                                              \
    S(SET_TRAPFRAME, set_trapframe)                                                                \
    S(PANIC, panic)                                                                                \
    S(IPC_TRY_SEND, ipc_try_send)                                                                  \
    S(IPC_RECV, ipc_recv)                                                                          \
    S(CGETC, cgetc)                                                                                \
    S(WRITE_DEV, write_dev)                                                                        \
    S(READ_DEV, read_dev)                                                                          \
    S(GET_ENV_DIR, get_env_dir)                                                                    \
    S(SET_ENV_DIR, set_env_dir)                                                                    \
    S(GET_ENV_VAR, get_env_var)                                                                    \
    S(SET_ENV_VAR, set_env_var)                                                                    \
    S(REMOVE_ENV_VAR, remove_env_var)                                                              \
    S(GET_ENV_VAR_COUNT, get_env_var_count)                                                        \
    S(GET_ENV_ID_VAR, get_env_id_var)                                                              \
    S(SET_ALARM, set_alarm)                                                                        \
    S(READ_KLOG, read_klog)                                                                        \
    S(GET_ENV_INFO, get_env_info)                                                                  \
    S(SET_ENV_NAME, set_env_name)                                                                  \
    S(GET_CLOCK, get_clock)                                                                        \
    S(TRACE_ENV, trace_env)                                                                        \
    S(READ_DEV_BLOCK, read_dev_block)                                                              \
    S(WRITE_DEV_BLOCK, write_dev_block)                                                            \
    S(DMA_START, dma_start)                                                                        \
    S(DMA_FINISH, dma_finish)                                                                      \
    S(IPC_SEND_RECV, ipc_send_recv)

// With the underlying type fixed, any 32-bit value a caller passes can be held in this type and
// compared with SYSCALL_COUNT.
enum SyscallNumber : uint32_t {
// Pastes the upper-case name and drops the other: S(YIELD, yield), fourth in the list, becomes
// SYS_YIELD with value 3. The trailing comma lets SYSCALL_COUNT follow the last call and take the
// next value, so valid numbers lie below it.
#define SYSCALL_NUMBER(upper, lower) SYS_##upper,
    ENUMERATE_SYSCALLS(SYSCALL_NUMBER)
#undef SYSCALL_NUMBER
        SYSCALL_COUNT
};

static_assert(SYS_PUTCHAR == 0 && SYS_EXOFORK == 10 && SYS_PANIC == 13);
static_assert(SYS_GET_ENV_ID_VAR == 25 && SYS_SET_ALARM == 26 && SYSCALL_COUNT == 37);
static_assert(SYS_READ_KLOG == 27 && SYS_GET_CLOCK == 30 && SYS_TRACE_ENV == 31);
static_assert(SYS_READ_DEV_BLOCK == 32 && SYS_WRITE_DEV_BLOCK == 33);
static_assert(SYS_DMA_START == 34 && SYS_DMA_FINISH == 35 && SYS_IPC_SEND_RECV == 36);

// The most sys_read_dev_block / sys_write_dev_block move in one call: one
// data block of the disk's READ MULTIPLE, 8 sectors.
constexpr uint32_t DEV_BLOCK_MAX = 4096;

// Bus-master DMA of the primary IDE channel (sys_dma_start, sys_dma_finish):
// the most pages one transfer names, 128 KiB, the 256 sectors one LBA28 READ
// DMA or WRITE DMA moves.
constexpr uint32_t DMA_PAGES_MAX = 32;
// sys_dma_start's flags: the device writes memory (a disk read); without it
// the device reads the pages (a disk write).
constexpr uint32_t DMA_TO_MEMORY = 1;
// sys_ipc_send_recv: with this bit in perm (no page permission has it), a
// receiver not waiting makes the caller wait for its turn in the kernel, and
// the call is made again then (a client waiting for its answer); without it
// the call fails with ERR_NOT_RECEIVING, as a send does, so that a server
// answering a client is never held by that client.
constexpr uint32_t IPC_WAIT_TURN = 0x80000000;

// sys_dma_finish's flags: stop the transfer even if it has not ended (ERR_IO).
constexpr uint32_t DMA_ABORT = 1;
// sys_dma_finish's answer while the engine still runs: call again.
constexpr int32_t DMA_RUNNING = 1;

// The kernel log's ring (sys_read_klog): the bytes kept, a power of two.
constexpr uint32_t KLOG_SIZE = 16384;
