# Where the kernel resumes a program after a store to a page mapped without
# write permission: sp and $a0 both hold the address of the faulting frame,
# which the kernel copied to the top of the write-fault stack.
    .set noreorder
    .text
    .globl write_fault_entry
    .type write_fault_entry, @function
write_fault_entry:
    # Below the frame: a called function may store its argument registers
    # into the 16 bytes above its sp, which must not be the frame's words.
    addiu $sp, $sp, -24
    jal   write_fault_dispatch
    nop
1:  b     1b # write_fault_dispatch resumes the frame and never returns
    nop
    .size write_fault_entry, . - write_fault_entry
