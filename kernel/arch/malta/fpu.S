# The kernel's only floating-point instructions: moving an environment's
# registers in and out of the unit, and clearing and copying whole pages
# eight bytes an instruction. The callers (fpu.cpp) make the unit usable
# first. The unit runs with Status.FR clear: 16 doubleword registers, each
# even register with the odd one above it, so 16 sdc1 move all 32 words.

    .set noreorder
    .set hardfloat                # the rest of the kernel is built soft-float

#define FPU_STATE_FCSR (16 * 8)
#define FCSR_CAUSE 0x3f000

    .text

# fpu_save(FpuState *to)
    .globl fpu_save
    .ent fpu_save
fpu_save:
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    sdc1 $f\n, \n * 4($a0)
    .endr
    cfc1 $t0, $31
    jr $ra
    sw $t0, FPU_STATE_FCSR($a0)
    .end fpu_save

# fpu_load(const FpuState *from). The cause bits are left out of the control
# word: with their exception enabled, writing them would raise it here.
    .globl fpu_load
    .ent fpu_load
fpu_load:
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    ldc1 $f\n, \n * 4($a0)
    .endr
    lw $t0, FPU_STATE_FCSR($a0)
    li $t1, ~FCSR_CAUSE
    and $t0, $t0, $t1
    jr $ra
    ctc1 $t0, $31
    .end fpu_load

# fpu_page_zero(void *page): 256 bytes a round, the loop's two instructions
# beside 32 stores.
    .globl fpu_page_zero
    .ent fpu_page_zero
fpu_page_zero:
    mtc1 $zero, $f0
    mtc1 $zero, $f1
    addiu $t0, $a0, 4096
1:  .irp off, 0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240
    sdc1 $f0, \off($a0)
    .endr
    addiu $a0, $a0, 256
    bne $a0, $t0, 1b
    sdc1 $f0, -8($a0)
    jr $ra
    nop
    .end fpu_page_zero

# fpu_page_copy(void *dst, const void *src): 512 bytes a round, in four
# batches of all sixteen registers loaded ahead of their stores, so the loop's
# own three instructions come eight times a page, not thirty-two.
    .globl fpu_page_copy
    .ent fpu_page_copy
fpu_page_copy:
    addiu $t0, $a1, 4096
1:  .irp off, 0, 128, 256, 384
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    ldc1 $f\n, \off + \n * 4($a1)
    .endr
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    sdc1 $f\n, \off + \n * 4($a0)
    .endr
    .endr
    addiu $a1, $a1, 512
    bne $a1, $t0, 1b
    addiu $a0, $a0, 512
    jr $ra
    nop
    .end fpu_page_copy
