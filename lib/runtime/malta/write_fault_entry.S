# Where the kernel resumes a program after a store to a page mapped without
# write permission: sp and $a0 both hold the address of the faulting frame,
# which the kernel copied to the top of the write-fault stack. Once the
# handler has returned, the frame is resumed here, in the program itself,
# without a system call.
#
# A jump needs the pc in a register, and every register but k0 and k1 must
# come back as it was; k0 and k1 are not the program's, but the kernel uses
# them at every interrupt, which could come between loading one and jumping
# through it. So the jump goes through ra, loaded from just below the
# faulting stack pointer, and ra's own value is loaded there by the jump's
# delay slot: an interrupt anywhere in between finds ra as the program's
# register and gives it back. The two words below the faulting sp are free
# (no code keeps data below its stack pointer); when the fault came on the
# write-fault stack itself, they are the frame's cause and pc words, and the
# pc written there is the very same.

# Offsets in the frame (abi/trapframe.h; write_fault.cpp checks them).
#define FRAME_REG(n) ((n) * 4)
#define FRAME_HI (33 * 4)
#define FRAME_LO (34 * 4)
#define FRAME_PC (37 * 4)

    .set noreorder
    .set noat
    .text
    .globl write_fault_entry
    .type write_fault_entry, @function
write_fault_entry:
    # Below the frame: a called function may store its argument registers
    # into the 16 bytes above its sp, which must not be the frame's words.
    addiu $sp, $sp, -24
    jal   write_fault_dispatch
    nop
    addiu $sp, $sp, 24

    # The pc and ra just below the faulting sp. These stores may fault in
    # turn (a copy-on-write stack page): that fault is handled below this
    # frame, on the same stack, and comes back here.
    lw    $t0, FRAME_REG(29)($sp)
    lw    $t1, FRAME_PC($sp)
    lw    $t2, FRAME_REG(31)($sp)
    sw    $t1, -4($t0)
    sw    $t2, -8($t0)

    lw    $t0, FRAME_HI($sp)
    mthi  $t0
    lw    $t0, FRAME_LO($sp)
    mtlo  $t0
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30
    lw    $\n, FRAME_REG(\n)($sp)
    .endr
    lw    $sp, FRAME_REG(29)($sp)
    lw    $ra, -4($sp)
    jr    $ra
    lw    $ra, -8($sp)
    .size write_fault_entry, . - write_fault_entry
