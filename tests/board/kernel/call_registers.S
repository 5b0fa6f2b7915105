# call_keeping_registers(call, seen): for call_registers. Gives every general
# register it may a value of its own (register n: CALL_PATTERN(n), hi and lo
# too), the call's number and arguments 1-3 in a0-a3 and arguments 4 and 5 at
# sp + 16 and sp + 20, spins call->spin rounds with all of them in place
# (the timer may take the processor meanwhile), traps, and writes what each
# register holds afterwards into seen[n] (hi and lo at 32 and 33, the stack
# pointer before the trap at 34; the words of $zero, $k0 and $k1 are left
# alone). The layout of a call is CallRecord in call_registers.cpp.
    .set noreorder
    .set noat
    .text
    .globl call_keeping_registers
    .type call_keeping_registers, @function

#define FRAME 240
#define SEEN 24                   /* 34 words seen, from sp + 24 */
#define SEEN_PTR 164
#define SAVED 168                 /* s0-s7, gp, fp, ra */
#define SP_BEFORE 212
#define PATTERN(n) (0x5a000000 + (n) * 0x10203)

call_keeping_registers:
    addiu $sp, $sp, -FRAME
    sw    $s0, SAVED + 0($sp)
    sw    $s1, SAVED + 4($sp)
    sw    $s2, SAVED + 8($sp)
    sw    $s3, SAVED + 12($sp)
    sw    $s4, SAVED + 16($sp)
    sw    $s5, SAVED + 20($sp)
    sw    $s6, SAVED + 24($sp)
    sw    $s7, SAVED + 28($sp)
    sw    $gp, SAVED + 32($sp)
    sw    $fp, SAVED + 36($sp)
    sw    $ra, SAVED + 40($sp)
    sw    $a1, SEEN_PTR($sp)
    sw    $sp, SP_BEFORE($sp)
    lw    $t0, 16($a0)            # arguments 4 and 5, where o32 puts them
    sw    $t0, 16($sp)
    lw    $t0, 20($a0)
    sw    $t0, 20($sp)
    li    $t0, 0x12345678
    mthi  $t0
    li    $t0, 0x9abcdef0
    mtlo  $t0
    .irp n, 1, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30, 31
    li    $\n, PATTERN(\n)
    .endr
    lw    $2, 24($a0)             # spin rounds
1:  bnez  $2, 1b
    addiu $2, $2, -1
    li    $2, PATTERN(2)
    lw    $5, 4($a0)
    lw    $6, 8($a0)
    lw    $7, 12($a0)
    lw    $4, 0($a0)
    syscall
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31
    sw    $\n, SEEN + 4 * \n($sp)
    .endr
    mfhi  $t0
    sw    $t0, SEEN + 128($sp)
    mflo  $t0
    sw    $t0, SEEN + 132($sp)
    lw    $t0, SP_BEFORE($sp)
    sw    $t0, SEEN + 136($sp)    # seen[34]
    lw    $a2, SEEN_PTR($sp)
    addiu $t0, $sp, SEEN
    li    $t1, 35
2:  lw    $t2, 0($t0)
    sw    $t2, 0($a2)
    addiu $t0, $t0, 4
    addiu $t1, $t1, -1
    bnez  $t1, 2b
    addiu $a2, $a2, 4
    lw    $s0, SAVED + 0($sp)
    lw    $s1, SAVED + 4($sp)
    lw    $s2, SAVED + 8($sp)
    lw    $s3, SAVED + 12($sp)
    lw    $s4, SAVED + 16($sp)
    lw    $s5, SAVED + 20($sp)
    lw    $s6, SAVED + 24($sp)
    lw    $s7, SAVED + 28($sp)
    lw    $gp, SAVED + 32($sp)
    lw    $fp, SAVED + 36($sp)
    lw    $ra, SAVED + 40($sp)
    jr    $ra
    addiu $sp, $sp, FRAME
    .size call_keeping_registers, . - call_keeping_registers
