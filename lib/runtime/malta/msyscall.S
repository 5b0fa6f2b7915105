# The trap routine of every system call. The number is already in $a0 and
# arguments 1-3 in $a1-$a3; arguments 4 and 5 sit at sp + 16 and sp + 20, where
# the o32 caller put them, so trapping with the caller's sp is all there is to
# do. The kernel resumes at the next instruction with the result in $v0.
    .set noreorder
    .text
    .globl msyscall
    .type msyscall, @function
msyscall:
    syscall
    jr    $ra
    nop
    .size msyscall, . - msyscall
