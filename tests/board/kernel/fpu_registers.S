# Every register of the floating-point unit, in and out (fpu_registers.h).
# With Status.FR clear each even register holds its odd neighbour too.

    .set noreorder
    .text

# void fpu_fill(const FpuRegisters *from)
    .globl fpu_fill
    .ent fpu_fill
fpu_fill:
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    ldc1 $f\n, \n * 4($a0)
    .endr
    lw $t0, 128($a0)
    jr $ra
    ctc1 $t0, $31
    .end fpu_fill

# void fpu_read(FpuRegisters *to)
    .globl fpu_read
    .ent fpu_read
fpu_read:
    .irp n, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    sdc1 $f\n, \n * 4($a0)
    .endr
    cfc1 $t0, $31
    jr $ra
    sw $t0, 128($a0)
    .end fpu_read
