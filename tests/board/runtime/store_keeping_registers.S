# store_keeping_registers(target, delay_target, seen): for rttest. Gives every
# general register it may a value of its own (register n: n * 0x1000 + 0x5a;
# $t8 and $t9 hold the two targets, and hi and lo values too), stores to
# *target, then to *delay_target from a branch delay slot, and writes what
# each register holds afterwards into seen[n] (hi and lo at 32 and 33; the
# words of $zero, $k0, $k1 and $sp are left alone). Both stores may fault.
    .set noreorder
    .set noat
    .text
    .globl store_keeping_registers
    .type store_keeping_registers, @function
store_keeping_registers:
    addiu $sp, $sp, -184          # 12 words kept, then 34 seen
    sw    $ra, 0($sp)
    sw    $fp, 4($sp)
    sw    $gp, 8($sp)
    sw    $s0, 12($sp)
    sw    $s1, 16($sp)
    sw    $s2, 20($sp)
    sw    $s3, 24($sp)
    sw    $s4, 28($sp)
    sw    $s5, 32($sp)
    sw    $s6, 36($sp)
    sw    $s7, 40($sp)
    sw    $a2, 44($sp)
    move  $25, $a0
    move  $24, $a1
    li    $2, 0x12345678
    mthi  $2
    li    $2, 0x9abcdef0
    mtlo  $2
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 28, 30, 31
    li    $\n, \n * 0x1000 + 0x5a
    .endr
    sw    $zero, 0($25)
    b     1f
    sw    $zero, 0($24)
1:  .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30, 31
    sw    $\n, 48 + 4 * \n($sp)
    .endr
    mfhi  $2
    sw    $2, 48 + 128($sp)
    mflo  $2
    sw    $2, 48 + 132($sp)
    lw    $a2, 44($sp)
    addiu $t0, $sp, 48
    li    $t1, 34
2:  lw    $t2, 0($t0)
    sw    $t2, 0($a2)
    addiu $t0, $t0, 4
    addiu $t1, $t1, -1
    bnez  $t1, 2b
    addiu $a2, $a2, 4
    lw    $ra, 0($sp)
    lw    $fp, 4($sp)
    lw    $gp, 8($sp)
    lw    $s0, 12($sp)
    lw    $s1, 16($sp)
    lw    $s2, 20($sp)
    lw    $s3, 24($sp)
    lw    $s4, 28($sp)
    lw    $s5, 32($sp)
    lw    $s6, 36($sp)
    lw    $s7, 40($sp)
    jr    $ra
    addiu $sp, $sp, 184
    .size store_keeping_registers, . - store_keeping_registers
