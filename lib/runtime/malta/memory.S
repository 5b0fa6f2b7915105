# memcpy and memset for user programs. Under QEMU, where this system runs,
# every instruction costs the same, so the copy is counted in instructions:
# - both sides at one place within a word, 512 bytes or more: eight bytes for
#   two instructions through the floating-point unit (ldc1/sdc1), or three
#   when they differ by 4 mod 8 (a word-aligned buffer beside a
#   doubleword-aligned one): the two words loaded into the even and the odd
#   half of a pair (Status.FR is clear on this system: 16 doubleword
#   registers, each an even and an odd 32-bit one), stored whole;
# - shorter: words, two instructions each (lw/sw);
# - sides at different places within a word: words loaded in two parts
#   (lwr/lwl), three instructions a word where a byte loop takes five a byte.
# The bytes before dst's first word and after its last go in one partial
# store each (swr/swl), and the unrolled rounds (8 words, 32 doublewords)
# are entered part way for what whole rounds leave (Duff's device), so no
# loop runs per byte or per word at the ends. Each load is stored at once
# from the same register, which costs nothing under QEMU. The rounds are no
# longer than that: the routine (1.2 KiB, where the two it replaces took 0.9)
# is in every program's text, and fork and spawn pay for each page of it.
#
# Every load touches only words holding source bytes, so a copy that ends at
# the end of a page never reads the next. The copy runs forward, each piece
# loaded before it is stored, so a destination below its source ends as a
# forward byte loop leaves it.
#
# They leave every floating-point register as they found it, though the
# calling convention would let them change $f0-$f19: the write-fault handler
# copies pages with them, and a write fault can interrupt any code, this one
# included. One pair is used, saved and put back.

    .set noreorder
    .set oddspreg                 # lwc1 into odd registers: the pairs' high halves

# Below these lengths the unit is not used. Measured with
# tests/board/bench/bench_memory.cpp (kernel:bench_memory under -icount): the
# unit saves an instruction every 4 bytes (every 8 at 4 mod 8), and lending it
# back to a program that lost it costs about 280, so a copy pays for the loan
# only from a few KiB; a program that holds the unit gains from a few dozen
# bytes. 512 is where the one case loses about as much as the other gains.
#define MEMCPY_FPU_MIN 512
#define MEMSET_FPU_MIN 512

    .text

# void *memcpy(void *dst, const void *src, size_t n)
    .globl memcpy
    .ent memcpy
memcpy:
    sltiu $t0, $a2, 4
    bnez $t0, 90f                 # fewer than four bytes
    move $v0, $a0
    # The head: the bytes up to dst's next word, from the source's first four.
    andi $t0, $a0, 3
    beqz $t0, 1f
    xor $t3, $a0, $a1             # the sides' places, the same after the head
    li $t1, 4
    lwr $t2, 0($a1)
    lwl $t2, 3($a1)
    swr $t2, 0($a0)
    subu $t0, $t1, $t0
    addu $a0, $a0, $t0
    addu $a1, $a1, $t0
    subu $a2, $a2, $t0
1:  andi $t1, $t3, 3
    bnez $t1, 30f                 # src not at a word
    sltiu $t0, $a2, MEMCPY_FPU_MIN
    beqz $t0, 40f                 # through the unit
    srl $t3, $a2, 2               # words
    # Words, in rounds of eight: the first round is entered after the words
    # it skips, both pointers set back as far.
    beqz $t3, 80f
    sll $t4, $t3, 2
    addu $t2, $a1, $t4            # where the words end in src
    subu $t6, $zero, $t4
    andi $t6, $t6, 28             # the bytes of the words the first round skips
    subu $a1, $a1, $t6
    subu $a0, $a0, $t6
    sll $t6, $t6, 1               # two instructions a word
    la $t7, 10f
    addu $t7, $t7, $t6
    jr $t7
    andi $a2, $a2, 3              # left for the tail
10: .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    lw $t0, \n * 4($a1)
    sw $t0, \n * 4($a0)
    .endr
    addiu $a1, $a1, 32
    bne $a1, $t2, 10b
    addiu $a0, $a0, 32
    # The tail: the last 1-3 bytes into dst's last word, from the source's
    # last four (all source bytes: n was at least 4).
80: beqz $a2, 81f
    addu $a1, $a1, $a2
    addu $a0, $a0, $a2
    lwr $t2, -4($a1)
    lwl $t2, -1($a1)
    swl $t2, -1($a0)
81: jr $ra
    nop

    # Fewer than four bytes.
90: beqz $a2, 81b
    addu $t2, $a1, $a2
91: lbu $t1, 0($a1)
    addiu $a1, $a1, 1
    sb $t1, 0($a0)
    bne $a1, $t2, 91b
    addiu $a0, $a0, 1
    jr $ra
    nop

    # src not at a word (dst is): each word loaded in two parts.
30: srl $t3, $a2, 2
    beqz $t3, 80b
    sll $t4, $t3, 2
    addu $t2, $a1, $t4
    andi $a2, $a2, 3
31: lwr $t0, 0($a1)
    lwl $t0, 3($a1)
    addiu $a1, $a1, 4
    sw $t0, 0($a0)
    bne $a1, $t2, 31b
    addiu $a0, $a0, 4
    b 80b
    nop

    # Through the unit: dst (and src with it) to a doubleword, then the
    # doublewords, in rounds entered part way as the words' are.
40: addiu $sp, $sp, -8
    sdc1 $f0, 0($sp)
    andi $t0, $a0, 4
    beqz $t0, 41f
    xor $t1, $a0, $a1
    lw $t2, 0($a1)
    addiu $a1, $a1, 4
    sw $t2, 0($a0)
    addiu $a0, $a0, 4
    addiu $a2, $a2, -4
41: srl $t3, $a2, 3               # doublewords (63 or more)
    sll $t4, $t3, 3
    addu $t2, $a1, $t4            # where they end in src
    subu $t6, $zero, $t4
    andi $t6, $t6, 248            # the bytes the first round of 32 skips
    subu $a1, $a1, $t6
    subu $a0, $a0, $t6
    andi $t1, $t1, 4
    bnez $t1, 50f                 # src half way through a doubleword
    andi $a2, $a2, 7
    la $t7, 42f                   # two instructions (8 bytes) a doubleword
    addu $t7, $t7, $t6
    jr $t7
    nop
42: .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    ldc1 $f0, \n * 8($a1)
    sdc1 $f0, \n * 8($a0)
    .endr
    addiu $a1, $a1, 256
    bne $a1, $t2, 42b
    addiu $a0, $a0, 256
    b 60f
    nop
50: srl $t7, $t6, 1
    addu $t6, $t6, $t7            # three instructions a doubleword
    la $t7, 51f
    addu $t7, $t7, $t6
    jr $t7
    nop
51: .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    lwc1 $f0, \n * 8($a1)
    lwc1 $f1, \n * 8 + 4($a1)
    sdc1 $f0, \n * 8($a0)
    .endr
    addiu $a1, $a1, 256
    bne $a1, $t2, 51b
    addiu $a0, $a0, 256
    # A last word, then what 80 stores.
60: ldc1 $f0, 0($sp)
    andi $t0, $a2, 4
    beqz $t0, 80b
    addiu $sp, $sp, 8
    lw $t2, 0($a1)
    addiu $a1, $a1, 4
    sw $t2, 0($a0)
    addiu $a0, $a0, 4
    b 80b
    andi $a2, $a2, 3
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
