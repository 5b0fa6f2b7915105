# Kernel entry. QEMU's boot stub jumps here with a0 = argc, a1 = argv (argv[1]
# is the -append string), a2 = envp, a3 = the RAM size, and Status still at
# its reset value (BEV set, error level).

#include "kernel/arch/malta/asm.h"

    .section .text.start, "ax"
    .set noreorder
    .globl _start
    .ent _start
_start:
    # Kernel mode, interrupts off, boot vectors until ours are installed.
    li $t0, ASM_STATUS_BEV
    mtc0 $t0, $12
    nop
    nop

    # The stack grows down from the trap frame at the top of the kernel stack.
    li $sp, ASM_KERNEL_TRAPFRAME_ADDR - 16

    la $t0, __bss_start
    la $t1, __bss_end
1:  beq $t0, $t1, 2f
    nop
    sw $zero, 0($t0)
    b 1b
    addiu $t0, $t0, 4

2:  jal kernel_main
    nop
3:  b 3b
    nop
    .end _start
