# Exception vectors, trap entry and the return to an environment.
#
# The kernel runs in kernel mode with EXL clear and interrupts off, so a TLB
# miss on user memory taken inside the kernel goes through the refill vector
# and returns like any other.

#include "kernel/arch/malta/asm.h"

    .set noreorder
    .set noat
    # Frame information for debuggers only: the kernel image keeps no .eh_frame.
    .cfi_sections .debug_frame

# ---------------------------------------------------------------------------
# TLB refill, copied to 0x80000000 at boot. Loads the even/odd pair of page
# table entries for BadVAddr from the current page directory; a region
# without a table gets invalid entries, so the access then raises a TLB
# load/store exception that the trap entry handles. A miss taken often (a
# few dozen for every file request): the path that finds a table runs
# straight through, its delay slot used, the other one waits out of line.
    .text
    .globl tlb_refill_vector
    .globl tlb_refill_vector_end
tlb_refill_vector:
    mfc0 $k1, $8                  # BadVAddr
    lui $k0, %hi(cur_pgdir)
    lw $k0, %lo(cur_pgdir)($k0)
    srl $k1, $k1, 22
    sll $k1, $k1, 2
    addu $k0, $k0, $k1
    lw $k0, 0($k0)                # directory entry
    andi $k1, $k0, 0x80           # PTE_VALID
    beqz $k1, 2f
    srl $k0, $k0, 12              # (delay slot: unused on the way to 2f)
    sll $k0, $k0, 12
    lui $k1, 0x8000
    or $k0, $k0, $k1              # the table, seen through KSEG0
    mfc0 $k1, $8
    srl $k1, $k1, 10
    andi $k1, $k1, 0xff8          # byte offset of the even entry
    addu $k0, $k0, $k1
    lw $k1, 0($k0)
    lw $k0, 4($k0)
    srl $k1, $k1, 6               # page-table entry >> 6 is EntryLo
    srl $k0, $k0, 6
    mtc0 $k1, $2
    mtc0 $k0, $3
1:  ehb                           # EntryLo written before the TLB write
    tlbwr
    eret
2:  mtc0 $zero, $2
    b 1b
    mtc0 $zero, $3
tlb_refill_vector_end:

# ---------------------------------------------------------------------------
# The general exception vector, copied to 0x80000180: it jumps to the trap
# entry, absolutely (the copy and the kernel image share KSEG0's top bits),
# with k1 loaded on the way: the frame the registers go to.
    .globl general_vector
    .globl general_vector_end
general_vector:
    lui $k1, %hi(ASM_CUR_FRAME_ADDR)
    j trap_entry
    lw $k1, %lo(ASM_CUR_FRAME_ADDR)($k1)
general_vector_end:

# Trap entry. Every trap saves its registers straight into the frame of the
# environment that trapped (cur_frame, at ASM_CUR_FRAME_ADDR: env_frame(curenv),
# or the scratch frame at KERNEL_TRAPFRAME_ADDR before the first environment
# runs), so a switch copies nothing: the frame is where the scheduler keeps
# it. The kernel never traps while it runs (it checks user addresses before
# touching them), so a trap from inside the kernel is a fault of its own,
# which trap_dispatch tells by the saved status.
#
# Two ways in. The light one is for the system calls that never read the
# frame beyond their arguments and never give up the processor while the
# caller lives (LIGHT_CALLS): it saves only the registers the kernel's C code
# may change (the o32 temporaries, arguments, at, v1, ra, hi, lo, sp, pc) and
# leaves s0-s7, fp and gp in the processor, where the C code keeps them
# (callee-saved), so they come back as they were without a store or a load.
# Every other trap (faults, the timer, calls that switch, copy or replace the
# frame) takes the full one. Either way the caller finds every register but
# v0 (and k0, k1) as it left it.
#
# Frame information: once the frame is saved, the interrupted code is the
# caller, its registers are in the frame (on the light path s0-s7, fp and gp
# are where the C code keeps them, as in any call) and its pc is the saved
# EPC (past the syscall instruction on the light path, and by the time a
# handler runs on the full one). The CFA is the frame, whose address the
# word at ASM_CUR_FRAME_ADDR holds (DW_CFA_def_cfa_expression: DW_OP_const4u,
# DW_OP_deref). Column 66 is no register: it holds the caller's pc. As with a
# signal frame, the caller's pc is exact and its stack is another. Before the
# frame is complete, the backtrace stops here.
#define CFA_IS_THE_FRAME .cfi_escape 0x0f, 6, 0x0c, ASM_CUR_FRAME_ADDR & 0xff, (ASM_CUR_FRAME_ADDR >> 8) & 0xff, (ASM_CUR_FRAME_ADDR >> 16) & 0xff, ASM_CUR_FRAME_ADDR >> 24, 0x06
    .ent trap_entry
trap_entry:
    .cfi_startproc
    .cfi_signal_frame
    .cfi_return_column 66
    .cfi_undefined 66
    .cfi_remember_state
    sw $sp, TF_REG(29)($k1)
    # A number in the light set ((LIGHT_CALLS >> number) & 1, for numbers
    # below 32), first: the other system calls leave soonest. Then a system
    # call, not in a branch delay slot (Cause bit 31).
    lui $sp, ASM_LIGHT_CALLS >> 16
    ori $sp, $sp, ASM_LIGHT_CALLS & 0xffff
    srlv $sp, $sp, $a0
    andi $sp, $sp, 1
    beqz $sp, full_entry
    mfc0 $k0, $13                 # Cause
    andi $sp, $k0, 0x7c
    xori $sp, $sp, ASM_EXC_SYSCALL << 2
    bnez $sp, full_entry
    sltiu $sp, $a0, 32
    bltz $k0, full_entry
    nop
    beqz $sp, full_entry
    sw $1, TF_REG(1)($k1)
    sw $3, TF_REG(3)($k1)
    sw $4, TF_REG(4)($k1)
    sw $5, TF_REG(5)($k1)
    sw $6, TF_REG(6)($k1)
    sw $7, TF_REG(7)($k1)
    sw $8, TF_REG(8)($k1)
    sw $9, TF_REG(9)($k1)
    sw $10, TF_REG(10)($k1)
    sw $11, TF_REG(11)($k1)
    sw $12, TF_REG(12)($k1)
    sw $13, TF_REG(13)($k1)
    sw $14, TF_REG(14)($k1)
    sw $15, TF_REG(15)($k1)
    sw $24, TF_REG(24)($k1)
    sw $25, TF_REG(25)($k1)
    sw $31, TF_REG(31)($k1)
    mfhi $t0
    sw $t0, TF_HI($k1)
    mflo $t0
    sw $t0, TF_LO($k1)
    # The caller resumes after its trap instruction.
    mfc0 $t0, $14
    addiu $t0, $t0, 4
    sw $t0, TF_EPC($k1)
    # Kernel mode, exception level off, interrupts off.
    mfc0 $t0, $12
    sw $t0, TF_STATUS($k1)
    CFA_IS_THE_FRAME
    .irp n, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 29, 31
    .cfi_offset \n, TF_REG(\n)
    .endr
    .cfi_offset 64, TF_HI
    .cfi_offset 65, TF_LO
    .cfi_offset 66, TF_EPC
    .irp n, 16, 17, 18, 19, 20, 21, 22, 23, 28, 30
    .cfi_same_value \n
    .endr
    ori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    xori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    mtc0 $t0, $12
    # The handler's entry, through syscall_table as on the full path (the
    # number is below SYSCALL_COUNT: the light set is), with the frame.
    sll $t1, $a0, 2
    lui $t2, %hi(syscall_table)
    addu $t2, $t2, $t1
    lw $t2, %lo(syscall_table)($t2)
    move $a0, $k1
    lui $sp, ASM_KERNEL_TRAPFRAME_ADDR >> 16
    jalr $t2
    addiu $sp, $sp, (ASM_KERNEL_TRAPFRAME_ADDR & 0xffff) - 0x10000 - 16
    # v0 is the result. The frame is still cur_frame: no light call switches.
    lui $k1, %hi(ASM_CUR_FRAME_ADDR)
    lw $k1, %lo(ASM_CUR_FRAME_ADDR)($k1)
    lw $t0, TF_STATUS($k1)
    mtc0 $t0, $12                 # EXL set: kernel mode, masked, until the eret
    lw $t1, TF_HI($k1)
    mthi $t1
    lw $t1, TF_LO($k1)
    mtlo $t1
    lw $t1, TF_EPC($k1)
    mtc0 $t1, $14
    lw $1, TF_REG(1)($k1)
    lw $3, TF_REG(3)($k1)
    lw $4, TF_REG(4)($k1)
    lw $5, TF_REG(5)($k1)
    lw $6, TF_REG(6)($k1)
    lw $7, TF_REG(7)($k1)
    lw $8, TF_REG(8)($k1)
    lw $9, TF_REG(9)($k1)
    lw $10, TF_REG(10)($k1)
    lw $11, TF_REG(11)($k1)
    lw $12, TF_REG(12)($k1)
    lw $13, TF_REG(13)($k1)
    lw $14, TF_REG(14)($k1)
    lw $15, TF_REG(15)($k1)
    lw $24, TF_REG(24)($k1)
    lw $25, TF_REG(25)($k1)
    lw $29, TF_REG(29)($k1)
    lw $31, TF_REG(31)($k1)
    eret

full_entry:
    .cfi_restore_state
    sw $1, TF_REG(1)($k1)
    sw $2, TF_REG(2)($k1)
    sw $3, TF_REG(3)($k1)
    sw $4, TF_REG(4)($k1)
    sw $5, TF_REG(5)($k1)
    sw $6, TF_REG(6)($k1)
    sw $7, TF_REG(7)($k1)
    sw $8, TF_REG(8)($k1)
    sw $9, TF_REG(9)($k1)
    sw $10, TF_REG(10)($k1)
    sw $11, TF_REG(11)($k1)
    sw $12, TF_REG(12)($k1)
    sw $13, TF_REG(13)($k1)
    sw $14, TF_REG(14)($k1)
    sw $15, TF_REG(15)($k1)
    sw $16, TF_REG(16)($k1)
    sw $17, TF_REG(17)($k1)
    sw $18, TF_REG(18)($k1)
    sw $19, TF_REG(19)($k1)
    sw $20, TF_REG(20)($k1)
    sw $21, TF_REG(21)($k1)
    sw $22, TF_REG(22)($k1)
    sw $23, TF_REG(23)($k1)
    sw $24, TF_REG(24)($k1)
    sw $25, TF_REG(25)($k1)
    sw $28, TF_REG(28)($k1)
    sw $30, TF_REG(30)($k1)
    sw $31, TF_REG(31)($k1)
    mfc0 $t0, $12
    sw $t0, TF_STATUS($k1)
    mfhi $t1
    sw $t1, TF_HI($k1)
    mflo $t1
    sw $t1, TF_LO($k1)
    mfc0 $t2, $13
    mfc0 $t1, $14
    sw $t1, TF_EPC($k1)
    CFA_IS_THE_FRAME
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31
    .cfi_offset \n, TF_REG(\n)
    .endr
    .cfi_offset 64, TF_HI
    .cfi_offset 65, TF_LO
    .cfi_offset 66, TF_EPC

    # Kernel mode, exception level off, interrupts off: set the bits, then flip them.
    ori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    xori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    mtc0 $t0, $12

    # The other system calls go straight to their handler, as do_syscall
    # serves them (kernel/syscalls.h): the pc past the trap whatever the
    # number, ERR_NO_SUCH_CALL past the table, the result in v0 of the frame.
    # One in a branch delay slot (Cause bit 31) is left to trap_dispatch.
    andi $t3, $t2, 0x7c
    xori $t3, $t3, ASM_EXC_SYSCALL << 2
    sltiu $t4, $a0, ASM_SYSCALL_COUNT
    sll $t5, $a0, 2
    move $a0, $k1
    lui $sp, ASM_KERNEL_TRAPFRAME_ADDR >> 16
    bltz $t2, 2f
    addiu $sp, $sp, (ASM_KERNEL_TRAPFRAME_ADDR & 0xffff) - 0x10000 - 16 # argument slots of the call
    bnez $t3, 2f
    addiu $t1, $t1, 4
    sw $t1, TF_EPC($k1)           # the caller resumes after its trap instruction
    beqz $t4, 1f
    li $v0, ASM_ERR_NO_SUCH_CALL
    lui $t6, %hi(syscall_table)
    addu $t6, $t6, $t5
    lw $t6, %lo(syscall_table)($t6)
    jalr $t6                      # a handler that switches does not come back
    nop
    # The frame is still cur_frame: a call that switched has not returned.
1:  lui $a0, %hi(ASM_CUR_FRAME_ADDR)
    lw $a0, %lo(ASM_CUR_FRAME_ADDR)($a0)
    j restore_frame               # the status word is the one saved (sys_set_trapframe's is made safe)
    sw $v0, TF_REG(2)($a0)
2:  sw $t2, TF_CAUSE($a0)        # the cause and bad address matter to faults only
    mfc0 $t1, $8
    sw $t1, TF_BADVADDR($a0)
    jal trap_dispatch
    nop
    nop                           # never runs: covers the call's return address
    .cfi_endproc
    .end trap_entry

# ---------------------------------------------------------------------------
# restore_frame(const TrapFrame *tf): resumes an environment from tf; never
# returns. The status word has EXL set (the trap entry saved it so, and the
# kernel sets it in every frame it makes or checks), so the processor stays
# in kernel mode with interrupts masked until the eret.
    .globl restore_frame
    .ent restore_frame
restore_frame:
    lw $t0, TF_STATUS($a0)
    mtc0 $t0, $12
    lw $t1, TF_HI($a0)
    mthi $t1
    lw $t1, TF_LO($a0)
    mtlo $t1
    lw $t1, TF_EPC($a0)
    mtc0 $t1, $14
    lw $1, TF_REG(1)($a0)
    lw $2, TF_REG(2)($a0)
    lw $3, TF_REG(3)($a0)
    lw $5, TF_REG(5)($a0)
    lw $6, TF_REG(6)($a0)
    lw $7, TF_REG(7)($a0)
    lw $8, TF_REG(8)($a0)
    lw $9, TF_REG(9)($a0)
    lw $10, TF_REG(10)($a0)
    lw $11, TF_REG(11)($a0)
    lw $12, TF_REG(12)($a0)
    lw $13, TF_REG(13)($a0)
    lw $14, TF_REG(14)($a0)
    lw $15, TF_REG(15)($a0)
    lw $16, TF_REG(16)($a0)
    lw $17, TF_REG(17)($a0)
    lw $18, TF_REG(18)($a0)
    lw $19, TF_REG(19)($a0)
    lw $20, TF_REG(20)($a0)
    lw $21, TF_REG(21)($a0)
    lw $22, TF_REG(22)($a0)
    lw $23, TF_REG(23)($a0)
    lw $24, TF_REG(24)($a0)
    lw $25, TF_REG(25)($a0)
    lw $28, TF_REG(28)($a0)
    lw $29, TF_REG(29)($a0)
    lw $30, TF_REG(30)($a0)
    lw $31, TF_REG(31)($a0)
    lw $4, TF_REG(4)($a0)        # the base register goes last
    eret
    .end restore_frame
