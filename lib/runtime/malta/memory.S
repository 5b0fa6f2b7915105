# memcpy and memset for user programs: large blocks move through the
# floating-point unit, eight bytes an instruction (ldc1/sdc1), 128 bytes a
# round for memcpy (all sixteen register pairs), 64 for memset. Everything
# smaller goes to the integer routines (common/string.cpp): the first
# floating-point instruction of a program, or the first since another program
# used the unit, traps to the kernel to be lent the unit, which only a block
# of a few hundred bytes pays back. A copy also needs both sides at the same
# place within a word.
#
# They leave every floating-point register as they found it, though the
# calling convention would let them change $f0-$f19: the write-fault handler
# copies pages with them, and a write fault can interrupt any code, this one
# included. The kernel runs every program with Status.FR clear: 16
# doubleword registers, each the pair of an even and an odd 32-bit one.

    .set noreorder
    .set oddspreg                 # lwc1 into odd registers: the pairs' high halves

# Below these lengths the integer routines are used. Measured with
# tests/board/bench/bench_memory.cpp (kernel:bench_memory under -icount): a copy
# takes about 25 + 0.59 instructions a byte with words and 64 + 0.27 through
# the unit, and lending the unit back to a program that lost it costs about
# 260. So the unit pays from about 120 bytes when the program has it, and from
# about 930 when it must trap for it first; 512 is where the one case loses
# as much as the other gains.
#define MEMCPY_FPU_MIN 512
#define MEMSET_FPU_MIN 512

    .text

# void *memcpy(void *dst, const void *src, size_t n)
# Once dst is at a doubleword, src is at one too, or (when the two differ by 4
# mod 8, as a word-aligned buffer beside a doubleword-aligned one may) half
# way: then each doubleword is loaded as its two words, lwc1 into the even and
# the odd half of the pair (Status.FR is clear on this system), and stored
# whole, 3 instructions for 8 bytes instead of the integer routine's 4.
    .globl memcpy
    .ent memcpy
memcpy:
    sltiu $t0, $a2, MEMCPY_FPU_MIN
    xor $t3, $a0, $a1
    andi $t1, $t3, 3
    or $t0, $t0, $t1
    beqz $t0, 1f
    move $v0, $a0
    j word_memcpy
    nop
1:  addiu $sp, $sp, -128
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    sdc1 $f\n, \n * 4($sp)
    .endr
    # The head, up to the next doubleword of dst: bytes up to a word, then a
    # word (src is then at a word too).
    andi $t0, $a0, 3
    beqz $t0, 3f
    andi $t0, $a0, 4
2:  lbu $t1, 0($a1)
    addiu $a1, $a1, 1
    sb $t1, 0($a0)
    addiu $a0, $a0, 1
    andi $t0, $a0, 3
    bnez $t0, 2b
    addiu $a2, $a2, -1
    andi $t0, $a0, 4
3:  beqz $t0, 4f
    srl $t2, $a2, 7               # whole rounds, counted once the head is done
    lw $t1, 0($a1)
    addiu $a1, $a1, 4
    sw $t1, 0($a0)
    addiu $a0, $a0, 4
    addiu $a2, $a2, -4
    srl $t2, $a2, 7
4:  sll $t2, $t2, 7
    addu $t2, $a1, $t2            # where the rounds end in src
    andi $t3, $t3, 4
    bnez $t3, 10f                 # src half way through a doubleword
    andi $a2, $a2, 127
5:  .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    ldc1 $f\n, \n * 4($a1)
    .endr
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    sdc1 $f\n, \n * 4($a0)
    .endr
    addiu $a1, $a1, 128
    bne $a1, $t2, 5b
    addiu $a0, $a0, 128
    # The tail: doublewords (as two words, which serves both cases), then bytes.
11: srl $t2, $a2, 3
    sll $t2, $t2, 3
    beqz $t2, 7f
    addu $t2, $a1, $t2
6:  lwc1 $f0, 0($a1)
    lwc1 $f1, 4($a1)
    addiu $a1, $a1, 8
    sdc1 $f0, 0($a0)
    bne $a1, $t2, 6b
    addiu $a0, $a0, 8
7:  andi $a2, $a2, 7
    beqz $a2, 9f
    addu $t2, $a1, $a2
8:  lbu $t1, 0($a1)
    addiu $a1, $a1, 1
    sb $t1, 0($a0)
    bne $a1, $t2, 8b
    addiu $a0, $a0, 1
9:  .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    ldc1 $f\n, \n * 4($sp)
    .endr
    jr $ra
    addiu $sp, $sp, 128
    # The rounds with src half way through a doubleword.
10: .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    lwc1 $f\n, \n * 4($a1)
    .endr
    .irp n, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31
    lwc1 $f\n, \n * 4($a1)
    .endr
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    sdc1 $f\n, \n * 4($a0)
    .endr
    addiu $a1, $a1, 128
    bne $a1, $t2, 10b
    addiu $a0, $a0, 128
    b 11b
    nop
    .end memcpy

# void *memset(void *dst, int c, size_t n)
    .globl memset
    .ent memset
memset:
    sltiu $t0, $a2, MEMSET_FPU_MIN
    beqz $t0, 1f
    move $v0, $a0
    j word_memset
    nop
    # The byte in every byte of a word.
1:  andi $a1, $a1, 0xff
    sll $t0, $a1, 8
    or $a1, $a1, $t0
    sll $t0, $a1, 16
    or $a1, $a1, $t0
    addiu $sp, $sp, -8
    sdc1 $f0, 0($sp)
    # The head, up to the next doubleword: bytes up to a word, then a word.
    andi $t0, $a0, 3
    beqz $t0, 3f
    andi $t0, $a0, 4
2:  sb $a1, 0($a0)
    addiu $a0, $a0, 1
    andi $t0, $a0, 3
    bnez $t0, 2b
    addiu $a2, $a2, -1
    andi $t0, $a0, 4
3:  beqz $t0, 4f
    nop
    sw $a1, 0($a0)
    addiu $a0, $a0, 4
    addiu $a2, $a2, -4
    # The pattern doubleword: stored as two words where it belongs anyway,
    # and loaded back whole (no odd register needed to build it).
4:  sw $a1, 0($a0)
    sw $a1, 4($a0)
    ldc1 $f0, 0($a0)
    srl $t2, $a2, 6
    sll $t2, $t2, 6
    addu $t2, $a0, $t2            # where the rounds end
    andi $a2, $a2, 63
5:  .irp off, 0, 8, 16, 24, 32, 40, 48
    sdc1 $f0, \off($a0)
    .endr
    addiu $a0, $a0, 64
    bne $a0, $t2, 5b
    sdc1 $f0, -8($a0)
    # The tail: doublewords, then bytes.
    srl $t2, $a2, 3
    sll $t2, $t2, 3
    beqz $t2, 7f
    addu $t2, $a0, $t2
6:  addiu $a0, $a0, 8
    bne $a0, $t2, 6b
    sdc1 $f0, -8($a0)
7:  andi $a2, $a2, 7
    beqz $a2, 9f
    addu $t2, $a0, $a2
8:  addiu $a0, $a0, 1
    bne $a0, $t2, 8b
    sb $a1, -1($a0)
9:  ldc1 $f0, 0($sp)
    jr $ra
    addiu $sp, $sp, 8
    .end memset
