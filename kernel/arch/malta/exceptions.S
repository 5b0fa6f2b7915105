# Exception vectors, trap entry and the return to an environment.
#
# The kernel runs in kernel mode with EXL clear and interrupts off, so a TLB
# miss on user memory taken inside the kernel goes through the refill vector
# and returns like any other.

#include "kernel/arch/malta/asm.h"

    .set noreorder
    .set noat

# ---------------------------------------------------------------------------
# TLB refill, copied to 0x80000000 at boot. Loads the even/odd pair of page
# table entries for BadVAddr from the current page directory; a region
# without a table gets invalid entries, so the access then raises a TLB
# load/store exception that the trap entry handles.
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
    beqz $k1, 1f
    nop
    srl $k0, $k0, 12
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
    b 2f
    nop
1:  mtc0 $zero, $2
    mtc0 $zero, $3
2:  nop
    nop
    tlbwr
    nop
    eret
tlb_refill_vector_end:

# ---------------------------------------------------------------------------
# General exception vector, copied to 0x80000180: jumps to the trap entry.
    .globl general_vector
    .globl general_vector_end
general_vector:
    la $k0, trap_entry
    jr $k0
    nop
general_vector_end:

# ---------------------------------------------------------------------------
# Trap entry. A trap from an environment saves its registers in the frame at
# ASM_KERNEL_TRAPFRAME_ADDR; a trap taken inside the kernel (trap_nesting > 0)
# pushes its frame on the kernel stack, only to report it.
    .globl trap_entry
    .ent trap_entry
trap_entry:
    lui $k0, %hi(trap_nesting)
    lw $k1, %lo(trap_nesting)($k0)
    addiu $k1, $k1, 1
    sw $k1, %lo(trap_nesting)($k0)
    addiu $k1, $k1, -1
    bnez $k1, 1f
    move $k0, $sp
    li $sp, ASM_KERNEL_TRAPFRAME_ADDR
    b 2f
    nop
1:  addiu $sp, $sp, -(ASM_TRAPFRAME_SIZE + 8)
2:  sw $k0, TF_REG(29)($sp)
    sw $zero, TF_REG(0)($sp)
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
    sw $zero, TF_REG(26)($sp)
    sw $zero, TF_REG(27)($sp)
    sw $28, TF_REG(28)($sp)
    sw $30, TF_REG(30)($sp)
    sw $31, TF_REG(31)($sp)
    mfc0 $t0, $12
    sw $t0, TF_STATUS($sp)
    mfhi $t1
    sw $t1, TF_HI($sp)
    mflo $t1
    sw $t1, TF_LO($sp)
    mfc0 $t1, $8
    sw $t1, TF_BADVADDR($sp)
    mfc0 $t1, $13
    sw $t1, TF_CAUSE($sp)
    mfc0 $t1, $14
    sw $t1, TF_EPC($sp)

    # Kernel mode, exception level off, interrupts off.
    li $t1, ~ASM_STATUS_KERNEL_CLEAR
    and $t0, $t0, $t1
    mtc0 $t0, $12
    nop
    nop

    move $a0, $sp
    addiu $sp, $sp, -16           # argument slots of the call
    jal trap_dispatch             # returns to an environment through restore_frame
    nop
    .end trap_entry

# ---------------------------------------------------------------------------
# restore_frame(const TrapFrame *tf): resumes an environment from tf; never
# returns. EXL goes on first, so the processor stays in kernel mode with
# interrupts masked until the eret.
    .globl restore_frame
    .ent restore_frame
restore_frame:
    move $k0, $a0
    lui $k1, %hi(trap_nesting)
    sw $zero, %lo(trap_nesting)($k1)
    lw $t0, TF_STATUS($k0)
    ori $t0, $t0, ASM_STATUS_EXL
    mtc0 $t0, $12
    nop
    nop
    lw $t1, TF_HI($k0)
    mthi $t1
    lw $t1, TF_LO($k0)
    mtlo $t1
    lw $t1, TF_EPC($k0)
    mtc0 $t1, $14
    lw $1, TF_REG(1)($k0)
    lw $2, TF_REG(2)($k0)
    lw $3, TF_REG(3)($k0)
    lw $4, TF_REG(4)($k0)
    lw $5, TF_REG(5)($k0)
    lw $6, TF_REG(6)($k0)
    lw $7, TF_REG(7)($k0)
    lw $8, TF_REG(8)($k0)
    lw $9, TF_REG(9)($k0)
    lw $10, TF_REG(10)($k0)
    lw $11, TF_REG(11)($k0)
    lw $12, TF_REG(12)($k0)
    lw $13, TF_REG(13)($k0)
    lw $14, TF_REG(14)($k0)
    lw $15, TF_REG(15)($k0)
    lw $16, TF_REG(16)($k0)
    lw $17, TF_REG(17)($k0)
    lw $18, TF_REG(18)($k0)
    lw $19, TF_REG(19)($k0)
    lw $20, TF_REG(20)($k0)
    lw $21, TF_REG(21)($k0)
    lw $22, TF_REG(22)($k0)
    lw $23, TF_REG(23)($k0)
    lw $24, TF_REG(24)($k0)
    lw $25, TF_REG(25)($k0)
    lw $28, TF_REG(28)($k0)
    lw $29, TF_REG(29)($k0)
    lw $30, TF_REG(30)($k0)
    lw $31, TF_REG(31)($k0)
    eret
    .end restore_frame
