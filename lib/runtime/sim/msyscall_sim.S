# msyscall for the sim platform. It does what the trap does on the machine:
# saves every live register into a TrapFrame (register i in word i, word 29
# the stack pointer at entry, word 37 the address of the trapping instruction)
# and enters the kernel's trap entry with it. The kernel's dispatcher then finds
# the call number in register 4, arguments 1-3 in registers 5-7 and arguments 4
# and 5 on this caller's stack at sp + 16 and sp + 20. Returns register 2 as
# the kernel left it.

    .set noreorder
    .set noat
    .option pic0

# 16 bytes of argument slots for the call below, then the 152-byte frame.
#define FRAME 16
#define SPACE (FRAME + 152 + 8)
#define REG(n) (FRAME + 4 * (n))($sp)

    .text
    .align 2
    .globl msyscall
    .type msyscall, @function
    .ent msyscall
msyscall:
    addiu $sp, $sp, -SPACE
    sw $0, REG(0)
    sw $1, REG(1)
    sw $2, REG(2)
    sw $3, REG(3)
    sw $4, REG(4)
    sw $5, REG(5)
    sw $6, REG(6)
    sw $7, REG(7)
    sw $8, REG(8)
    sw $9, REG(9)
    sw $10, REG(10)
    sw $11, REG(11)
    sw $12, REG(12)
    sw $13, REG(13)
    sw $14, REG(14)
    sw $15, REG(15)
    sw $16, REG(16)
    sw $17, REG(17)
    sw $18, REG(18)
    sw $19, REG(19)
    sw $20, REG(20)
    sw $21, REG(21)
    sw $22, REG(22)
    sw $23, REG(23)
    sw $24, REG(24)
    sw $25, REG(25)
    sw $26, REG(26)
    sw $27, REG(27)
    sw $28, REG(28)
    addiu $1, $sp, SPACE        # the stack pointer the caller trapped with
    sw $1, REG(29)
    sw $30, REG(30)
    sw $31, REG(31)
    sw $0, REG(32)              # processor state: the kernel supplies it
    sw $0, REG(33)
    sw $0, REG(34)
    sw $0, REG(35)
    sw $0, REG(36)
    la $1, msyscall_trap
    sw $1, REG(37)

    addiu $4, $sp, FRAME
    la $25, sim_trap_entry
msyscall_trap:
    jalr $25
    nop

    lw $28, REG(28)
    lw $31, REG(31)
    jr $31
    addiu $sp, $sp, SPACE
    .end msyscall
    .size msyscall, . - msyscall
