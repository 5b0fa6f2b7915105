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
# starting the register save on the way.
    .globl general_vector
    .globl general_vector_end
general_vector:
    lui $k1, ASM_KERNEL_STACK_TOP >> 16
    j trap_entry
    sw $sp, TF_REG(29) - ASM_TRAPFRAME_SIZE($k1)
general_vector_end:

# Trap entry. Every trap saves its registers in the frame at
# KERNEL_TRAPFRAME_ADDR, at the top of the kernel stack. The kernel never
# traps while it runs (it checks user addresses before touching them), so a
# trap from inside the kernel is a fault of its own, which trap_dispatch
# tells by the saved status.
    .ent trap_entry
trap_entry:
    # Frame information: once the frame is saved, the interrupted code is the
    # caller, its registers are in the frame and its pc is the saved EPC (past
    # the syscall instruction by the time a handler runs). The CFA is the
    # frame, always at KERNEL_TRAPFRAME_ADDR (DW_CFA_def_cfa_expression with
    # DW_OP_const4u). Column 66 is no register: it holds the caller's pc. As
    # with a signal frame, the caller's pc is exact and its stack is another.
    # Before the frame is complete, the backtrace stops here.
    .cfi_startproc
    .cfi_signal_frame
    .cfi_return_column 66
    .cfi_undefined 66
    addiu $sp, $k1, -ASM_TRAPFRAME_SIZE
    sw $1, TF_REG(1)($sp)
    sw $2, TF_REG(2)($sp)
    sw $3, TF_REG(3)($sp)
    sw $4, TF_REG(4)($sp)
    sw $5, TF_REG(5)($sp)
    sw $6, TF_REG(6)($sp)
    sw $7, TF_REG(7)($sp)
    sw $8, TF_REG(8)($sp)
    sw $9, TF_REG(9)($sp)
    sw $10, TF_REG(10)($sp)
    sw $11, TF_REG(11)($sp)
    sw $12, TF_REG(12)($sp)
    sw $13, TF_REG(13)($sp)
    sw $14, TF_REG(14)($sp)
    sw $15, TF_REG(15)($sp)
    sw $16, TF_REG(16)($sp)
    sw $17, TF_REG(17)($sp)
    sw $18, TF_REG(18)($sp)
    sw $19, TF_REG(19)($sp)
    sw $20, TF_REG(20)($sp)
    sw $21, TF_REG(21)($sp)
    sw $22, TF_REG(22)($sp)
    sw $23, TF_REG(23)($sp)
    sw $24, TF_REG(24)($sp)
    sw $25, TF_REG(25)($sp)
    sw $28, TF_REG(28)($sp)
    sw $30, TF_REG(30)($sp)
    sw $31, TF_REG(31)($sp)
    mfc0 $t0, $12
    sw $t0, TF_STATUS($sp)
    mfhi $t1
    sw $t1, TF_HI($sp)
    mflo $t1
    sw $t1, TF_LO($sp)
    mfc0 $t2, $13
    mfc0 $t1, $14
    sw $t1, TF_EPC($sp)
    .cfi_escape 0x0f, 5, 0x0c, ASM_KERNEL_TRAPFRAME_ADDR & 0xff, (ASM_KERNEL_TRAPFRAME_ADDR >> 8) & 0xff, (ASM_KERNEL_TRAPFRAME_ADDR >> 16) & 0xff, ASM_KERNEL_TRAPFRAME_ADDR >> 24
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

    # System calls, the most frequent trap, go straight to their handler;
    # one in a branch delay slot (Cause bit 31) is left to trap_dispatch.
    andi $t3, $t2, 0x7c
    xori $t3, $t3, ASM_EXC_SYSCALL << 2
    bltz $t2, 2f
    move $a0, $sp
    bnez $t3, 2f
    nop
    jal syscall_trap              # both return to an environment through restore_frame
    addiu $sp, $sp, -16           # argument slots of the call
2:  sw $t2, TF_CAUSE($a0)        # the cause and bad address matter to faults only
    mfc0 $t1, $8
    sw $t1, TF_BADVADDR($a0)
    jal trap_dispatch
    addiu $sp, $sp, -16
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
