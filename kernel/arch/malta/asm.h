/* Constants shared by the kernel's assembly files (they mirror include/abi). */
#pragma once

#define ASM_TRAPFRAME_SIZE 152
#define ASM_KERNEL_TRAPFRAME_ADDR 0x803fff68
#define ASM_KERNEL_STACK_TOP 0x80400000
#define ASM_EXC_SYSCALL 8
#define TF_REG(n) ((n)*4)
#define TF_STATUS (32 * 4)
#define TF_HI (33 * 4)
#define TF_LO (34 * 4)
#define TF_BADVADDR (35 * 4)
#define TF_CAUSE (36 * 4)
#define TF_EPC (37 * 4)
#define ASM_STATUS_BEV 0x00400000
/* Cleared on kernel entry: mode (KSU), error and exception level, interrupts. */
#define ASM_STATUS_KERNEL_CLEAR 0x1f
/* The system calls the trap entry serves by its light path (trap.cpp checks
   this against the list there): bit n for call number n. Not the send: it
   tries its own path first, then takes the light one. */
#define ASM_LIGHT_CALLS 0x7fff03c7
/* Where the trap entry finds the frame to save into (cur_frame): word 0 of
   the scratch frame at KERNEL_TRAPFRAME_ADDR, which no trap saves and no
   resume loads (register 0). A fixed address, so that the frame information
   for debuggers can name it too. */
#define ASM_CUR_FRAME_ADDR ASM_KERNEL_TRAPFRAME_ADDR
/* The number of system calls and the result past them (abi/syscalls.h,
   abi/errors.h). */
#define ASM_SYSCALL_COUNT 37
#define ASM_ERR_NO_SUCH_CALL (-5)

/* The message calls' own path (exceptions.S) reads and writes the records
   itself; trap.cpp checks every value here against the C++ definitions. */
#define ASM_SYS_IPC_TRY_SEND 14
#define ASM_SYS_IPC_RECV 15
#define ASM_SYS_IPC_SEND_RECV 36
#define ASM_ENV_SIZE 3172
#define ASM_NENV 1024
#define ASM_ENV_LAST_SEND_TO 152
#define ASM_ENV_ID 160
#define ASM_ENV_ASID 164
#define ASM_ENV_STATUS 172
#define ASM_ENV_PAGE_DIR 176
#define ASM_ENV_SCHED_NEXT 180
#define ASM_ENV_SCHED_PREV_NEXT 184
#define ASM_ENV_IPC_VALUE 192
#define ASM_ENV_IPC_FROM 196
#define ASM_ENV_IPC_RECEIVING 200
#define ASM_ENV_IPC_DSTVA 204
#define ASM_ENV_IPC_PERM 208
#define ASM_ENV_FLAGS 220
#define ASM_ENV_STATUS_RUNNABLE 1
#define ASM_ENV_STATUS_NOT_RUNNABLE 2
#define ASM_ENV_FLAG_IPC_PAGE 0x8
#define ASM_ENV_FRAME_FLAGS 0x5
#define ASM_SAVED_FRAME_SHIFT 8
#define ASM_PTE_VALID 0x80
#define ASM_PTE_DIRTY 0x100
#define ASM_PTE_C_CACHED 0x600
#define ASM_PTE_USER_SETTABLE 0x1bf
#define ASM_USER_VA_LOW 0x003fe000
#define ASM_USER_VA_TOP 0x7f400000
#define ASM_KSEG0 0x80000000
