# int32_t trap_with_stack(uint32_t number, uint32_t a1, uint32_t a2,
#                         uint32_t a3, uint32_t sp): a system call made with
# the stack pointer sp, whatever it points at; the kernel reads arguments 4
# and 5 at sp + 16 and sp + 20.
    .set noreorder
    .text
    .globl trap_with_stack
    .type trap_with_stack, @function
trap_with_stack:
    lw $t0, 16($sp)
    move $t1, $sp                 # every register but v0 survives the call
    move $sp, $t0
    syscall
    move $sp, $t1
    jr $ra
    nop
    .size trap_with_stack, . - trap_with_stack
