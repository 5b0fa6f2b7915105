# Program entry. The kernel starts _start in user mode with sp at the top of a
# fresh stack and every other register 0; no arguments.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    # The o32 convention: a caller leaves 16 bytes for its callee's argument
    # registers; keep sp 8-byte aligned.
    addiu $sp, $sp, -24
    jal   program_start
    nop
1:  b     1b # program_start never returns
    nop
    .size _start, . - _start
