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
   this against the list there): bit n for call number n. */
#define ASM_LIGHT_CALLS 0x7fff43c7
/* Where the trap entry finds the frame to save into (cur_frame): word 0 of
   the scratch frame at KERNEL_TRAPFRAME_ADDR, which no trap saves and no
   resume loads (register 0). A fixed address, so that the frame information
   for debuggers can name it too. */
#define ASM_CUR_FRAME_ADDR ASM_KERNEL_TRAPFRAME_ADDR
/* The number of system calls and the result past them (abi/syscalls.h,
   abi/errors.h). */
#define ASM_SYSCALL_COUNT 36
#define ASM_ERR_NO_SUCH_CALL (-5)
