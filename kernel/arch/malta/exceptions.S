# Exception vectors, trap entry and the return to an environment.
#
# The kernel runs in kernel mode with EXL clear and interrupts off, so a TLB
# miss on user memory taken inside the kernel goes through the refill vector
# and returns like any other.

#include "kernel/arch/malta/asm.h"

    .set noreorder
    .set noat
    # Frame information for debuggers only: the kernel image keeps no .eh_frame.
    .cfi_sections .debug_frame

# ---------------------------------------------------------------------------
# TLB refill, copied to 0x80000000 at boot. Loads the even/odd pair of page
# table entries for BadVAddr from the current page directory; a region
# without a table gets invalid entries, so the access then raises a TLB
# load/store exception that the trap entry handles. A miss taken often (a
# few dozen for every file request): the path that finds a table runs
# straight through, its delay slot used, the other one waits out of line.
    .text
    .globl tlb_refill_vector
    .globl tlb_refill_vector_end
tlb_refill_vector:
    mfc0 $k1, $8                  # BadVAddr
    lui $k0, %hi(cur_pgdir)
    lw $k0, %lo(cur_pgdir)($k0)
    srl $k1, $k1, 22
    sll $k1, $k1, 2
    addu $k0, $k0, $k1
    lw $k0, 0($k0)                # directory entry
    andi $k1, $k0, 0x80           # PTE_VALID
    beqz $k1, 2f
    srl $k0, $k0, 12              # (delay slot: unused on the way to 2f)
    sll $k0, $k0, 12
    lui $k1, 0x8000
    or $k0, $k0, $k1              # the table, seen through KSEG0
    mfc0 $k1, $8
    srl $k1, $k1, 10
    andi $k1, $k1, 0xff8          # byte offset of the even entry
    addu $k0, $k0, $k1
    lw $k1, 0($k0)
    lw $k0, 4($k0)
    srl $k1, $k1, 6               # page-table entry >> 6 is EntryLo
    srl $k0, $k0, 6
    mtc0 $k1, $2
    mtc0 $k0, $3
1:  ehb                           # EntryLo written before the TLB write
    tlbwr
    eret
2:  mtc0 $zero, $2
    b 1b
    mtc0 $zero, $3
tlb_refill_vector_end:

# ---------------------------------------------------------------------------
# The general exception vector, copied to 0x80000180: it jumps to the trap
# entry, absolutely (the copy and the kernel image share KSEG0's top bits),
# with k1 loaded on the way: the frame the registers go to.
    .globl general_vector
    .globl general_vector_end
general_vector:
    lui $k1, %hi(ASM_CUR_FRAME_ADDR)
    j trap_entry
    lw $k1, %lo(ASM_CUR_FRAME_ADDR)($k1)
general_vector_end:

# Trap entry. Every trap saves its registers straight into the frame of the
# environment that trapped (cur_frame, at ASM_CUR_FRAME_ADDR: env_frame(curenv),
# or the scratch frame at KERNEL_TRAPFRAME_ADDR before the first environment
# runs), so a switch copies nothing: the frame is where the scheduler keeps
# it. The kernel never traps while it runs (it checks user addresses before
# touching them), so a trap from inside the kernel is a fault of its own,
# which trap_dispatch tells by the saved status.
#
# Two ways in. The light one is for the system calls that never read the
# frame beyond their arguments and never give up the processor while the
# caller lives (LIGHT_CALLS): it saves only the registers the kernel's C code
# may change (the o32 temporaries, arguments, at, v1, ra, hi, lo, sp, pc) and
# leaves s0-s7, fp and gp in the processor, where the C code keeps them
# (callee-saved), so they come back as they were without a store or a load.
# Every other trap (faults, the timer, calls that switch, copy or replace the
# frame) takes the full one. Either way the caller finds every register but
# v0 (and k0, k1) as it left it.
#
# Frame information: once the frame is saved, the interrupted code is the
# caller, its registers are in the frame (on the light path s0-s7, fp and gp
# are where the C code keeps them, as in any call) and its pc is the saved
# EPC (past the syscall instruction on the light path, and by the time a
# handler runs on the full one). The CFA is the frame, whose address the
# word at ASM_CUR_FRAME_ADDR holds (DW_CFA_def_cfa_expression: DW_OP_const4u,
# DW_OP_deref). Column 66 is no register: it holds the caller's pc. As with a
# signal frame, the caller's pc is exact and its stack is another. Before the
# frame is complete, the backtrace stops here.
#define CFA_IS_THE_FRAME .cfi_escape 0x0f, 6, 0x0c, ASM_CUR_FRAME_ADDR & 0xff, (ASM_CUR_FRAME_ADDR >> 8) & 0xff, (ASM_CUR_FRAME_ADDR >> 16) & 0xff, ASM_CUR_FRAME_ADDR >> 24, 0x06

# ---------------------------------------------------------------------------
# Pieces of the message calls' own path. Each does what the C handler does
# in the case it serves (kernel/sys_ipc.cpp), and branches to \fail, having
# changed nothing, in any other. They run at exception level with the
# interrupts masked, so they touch no mapped address: the records are in
# KSEG0, and the caller's stack is read through its page table.

# A system call, not in a branch delay slot: else \fail.
.macro SYSCALL_CAUSE cause, tmp, fail
    andi \tmp, \cause, 0x7c
    xori \tmp, \tmp, ASM_EXC_SYSCALL << 2
    bnez \tmp, \fail
    nop
    bltz \cause, \fail
    nop
.endm

# Nothing waits for any environment's receive (a notice, an alarm, a sender
# in turn: mailbox.h) and nothing is traced (the tracing entry prints every
# call): else \fail.
.macro PLAIN_CASE tmp, fail
    lui \tmp, %hi(mailbox_attention)
    lw \tmp, %lo(mailbox_attention)(\tmp)
    bnez \tmp, \fail
    lui \tmp, %hi(traced_env_count)
    lw \tmp, %lo(traced_env_count)(\tmp)
    bnez \tmp, \fail
    nop
.endm

# \e: the live environment whose id is \id, waiting in a receive, not \cur.
# Id 0 (the caller), an id no environment has, one not waiting: \fail, so
# that the C handler gives the error or queues the sender.
.macro RECEIVER id, e, cur, tmp, fail
    beqz \id, \fail
    andi \e, \id, ASM_NENV - 1
    li \tmp, ASM_ENV_SIZE
    mul \e, \e, \tmp
    lui \tmp, %hi(envs)
    lw \tmp, %lo(envs)(\tmp)
    addu \e, \e, \tmp
    beq \e, \cur, \fail
    lw \tmp, ASM_ENV_ID(\e)
    bne \tmp, \id, \fail
    lw \tmp, ASM_ENV_STATUS(\e)
    addiu \tmp, \tmp, -ASM_ENV_STATUS_RUNNABLE
    sltiu \tmp, \tmp, 2           # runnable or not: alive, not a zombie
    beqz \tmp, \fail
    lw \tmp, ASM_ENV_IPC_RECEIVING(\e)
    beqz \tmp, \fail
    nop
.endm

# \table: the page-table entry for \va in the directory \table, which
# must be valid, as must the directory's entry: else \fail.
.macro PTE_OF table, va, tmp, fail
    srl \tmp, \va, 22
    sll \tmp, \tmp, 2
    addu \table, \table, \tmp
    lw \table, 0(\table)         # the directory entry
    andi \tmp, \table, ASM_PTE_VALID
    beqz \tmp, \fail
    srl \table, \table, 12
    sll \table, \table, 12
    lui \tmp, %hi(ASM_KSEG0)
    or \table, \table, \tmp      # the page table, through KSEG0
    srl \tmp, \va, 10
    andi \tmp, \tmp, 0xffc
    addu \table, \table, \tmp
    lw \table, 0(\table)
    andi \tmp, \table, ASM_PTE_VALID
    beqz \tmp, \fail
    nop
.endm

# \w4, \w5: the fourth and fifth arguments of \cur's call, the words at \sp +
# 16 and + 20 (\sp is lost). Both in one page, aligned: else \fail. The page
# that held them last time (stack_arg_pages, malta.h) is read at once; any
# other is checked as the C handler checks it (in the user range, mapped by
# the page table), then noted: else \fail, and the C handler refuses the
# call or ends the caller, as it would. \tmp only on that way, where \spill
# (if given) keeps it in the frame.
.macro STACK_ARGS sp, w4, w5, cur, tmp, fail, spill
    addiu \sp, \sp, 16
    # Aligned, and not the page's last word: then + 4 leaves bits 0, 1 and
    # 12 of the offset in the page clear.
    andi \w4, \sp, 0xfff
    addiu \w4, \w4, 4
    andi \w4, \w4, 0x1003
    bnez \w4, \fail
    lw \w4, ASM_ENV_ASID(\cur)
    lui \w5, %hi(stack_arg_pages)
    sll \w4, \w4, 3
    addu \w4, \w4, \w5
    lw \w5, %lo(stack_arg_pages)(\w4) # the user page noted: 0, none
    beqz \w5, .Lwalk\@
    xor \w5, \w5, \sp
    srl \w5, \w5, 12
    bnez \w5, .Lwalk\@
    lw \w4, %lo(stack_arg_pages + 4)(\w4) # the page, through KSEG0
.Lread\@:
    andi \w5, \sp, 0xfff
    addu \w4, \w4, \w5
    lw \w5, 4(\w4)
    lw \w4, 0(\w4)
    .subsection 1                 # out of the way of the path taken
.Lwalk\@:
    .ifnb \spill
    sw \tmp, \spill($k1)
    .endif
    lw \tmp, ASM_ENV_ASID(\cur)
    lui \w5, %hi(stack_arg_pages)
    sll \tmp, \tmp, 3
    addiu \w5, \w5, %lo(stack_arg_pages)
    addu \tmp, \tmp, \w5          # the entry to note the page in
    li \w5, ASM_USER_VA_LOW
    subu \w4, \sp, \w5
    li \w5, ASM_USER_VA_TOP - ASM_USER_VA_LOW - 8 + 1
    sltu \w5, \w4, \w5
    beqz \w5, .Lrefused\@         # not in the user range
    lui \w4, %hi(cur_pgdir)
    lw \w4, %lo(cur_pgdir)(\w4)
    PTE_OF \w4, \sp, \w5, .Lrefused\@
    srl \w4, \w4, 12
    sll \w4, \w4, 12
    lui \w5, %hi(ASM_KSEG0)
    or \w4, \w4, \w5              # the page, through KSEG0
    sw \w4, 4(\tmp)
    srl \w5, \sp, 12
    sll \w5, \w5, 12
    sw \w5, 0(\tmp)
    .ifnb \spill
    lw \tmp, \spill($k1)
    .endif
    b .Lread\@
    nop
.Lrefused\@:
    .ifnb \spill
    lw \tmp, \spill($k1)
    .endif
    b \fail
    nop
    .subsection 0
.endm

# \va is 0 or in the user range: else \fail.
.macro DSTVA_OK va, tmp, tmp2, fail
    beqz \va, .Ldstva_ok\@
    li \tmp, ASM_USER_VA_LOW
    subu \tmp, \va, \tmp
    li \tmp2, ASM_USER_VA_TOP - ASM_USER_VA_LOW
    sltu \tmp, \tmp, \tmp2
    beqz \tmp, \fail
    nop
.Ldstva_ok\@:
.endm

# The page part of a send from \cur to \e, of the page at \srcva (not 0)
# with \perm, when it comes to nothing new: \flag is ASM_ENV_FLAG_IPC_PAGE
# when \e's ipc_dstva already maps that page with those rights (a client's
# request page, request after request; a descriptor page sent to the slot
# it went to last time), 0 when \e wants no page. Anything else is the C
# handler's (a mapping to make, a copy-on-write page to copy, a refusal):
# \fail.
.macro PAGE_CASE cur, e, srcva, perm, flag, tmp, tmp2, tmp3, fail
    li \tmp, ASM_USER_VA_LOW
    subu \tmp, \srcva, \tmp
    li \tmp2, ASM_USER_VA_TOP - ASM_USER_VA_LOW
    sltu \tmp, \tmp, \tmp2
    beqz \tmp, \fail
    lw \tmp, ASM_ENV_PAGE_DIR(\cur)
    PTE_OF \tmp, \srcva, \tmp2, \fail
    andi \tmp2, \perm, ASM_PTE_DIRTY
    beqz \tmp2, .Lnot_writable\@
    andi \tmp2, \tmp, ASM_PTE_DIRTY
    beqz \tmp2, \fail             # writable, of a page the sender may not write
.Lnot_writable\@:
    lw \flag, ASM_ENV_IPC_DSTVA(\e)
    beqz \flag, .Lpage_done\@     # no page wanted: the value alone
    srl \tmp, \tmp, 12
    sll \tmp, \tmp, 12
    andi \tmp2, \perm, ASM_PTE_USER_SETTABLE
    or \tmp, \tmp, \tmp2
    ori \tmp, \tmp, ASM_PTE_C_CACHED | ASM_PTE_VALID # the entry page_insert would make
    lw \tmp2, ASM_ENV_PAGE_DIR(\e)
    PTE_OF \tmp2, \flag, \tmp3, \fail
    bne \tmp2, \tmp, \fail
    li \flag, ASM_ENV_FLAG_IPC_PAGE
.Lpage_done\@:
.endm

# The message from \cur to \e, which waits: the value \value, \perm (lost)
# as the C handler keeps it, the sender's id, and \flag (ASM_ENV_FLAG_IPC_PAGE
# or 0; none: no page) for whether a page came.
.macro DELIVER e, cur, id, value, perm, tmp, tmp2, flag
    sw \id, ASM_ENV_LAST_SEND_TO(\cur)
    andi \perm, \perm, ASM_PTE_USER_SETTABLE
    ori \perm, \perm, ASM_PTE_VALID
    sw \perm, ASM_ENV_IPC_PERM(\e)
    sw \value, ASM_ENV_IPC_VALUE(\e)
    lw \tmp, ASM_ENV_ID(\cur)
    sw \tmp, ASM_ENV_IPC_FROM(\e)
    sw $zero, ASM_ENV_IPC_RECEIVING(\e)
    lw \tmp, ASM_ENV_FLAGS(\e)
    li \tmp2, ~ASM_ENV_FLAG_IPC_PAGE
    and \tmp, \tmp, \tmp2
    .ifnb \flag
    or \tmp, \tmp, \flag
    .endif
    sw \tmp, ASM_ENV_FLAGS(\e)
.endm

# \e is made runnable and appended to the run queue, unless it is already.
.macro ENQUEUE e, tmp, tmp2
    lw \tmp, ASM_ENV_STATUS(\e)
    li \tmp2, ASM_ENV_STATUS_RUNNABLE
    beq \tmp, \tmp2, .Lqueued\@   # made runnable meanwhile: queued already
    lui \tmp, %hi(env_sched_list)
    sw \tmp2, ASM_ENV_STATUS(\e)
    addiu \tmp, \tmp, %lo(env_sched_list)
    lw \tmp2, 4(\tmp)             # where the last one's next lives
    sw $zero, ASM_ENV_SCHED_NEXT(\e)
    sw \tmp2, ASM_ENV_SCHED_PREV_NEXT(\e)
    sw \e, 0(\tmp2)
    addiu \tmp2, \e, ASM_ENV_SCHED_NEXT
    sw \tmp2, 4(\tmp)
.Lqueued\@:
.endm

# The send-and-receive's run queue: \e, woken, is appended and \cur, now
# waiting, unlinked. When \e was waiting and \cur is the last one queued,
# that comes to \e taking \cur's place, done so; otherwise in two steps.
.macro TAKE_PLACE e, cur, tmp, tmp2, tmp3
    lw \tmp, ASM_ENV_STATUS(\e)
    li \tmp2, ASM_ENV_STATUS_RUNNABLE
    beq \tmp, \tmp2, .Ltwo_steps\@
    lw \tmp, ASM_ENV_STATUS(\cur)
    bne \tmp, \tmp2, .Ltwo_steps\@
    lw \tmp, ASM_ENV_SCHED_NEXT(\cur)
    bnez \tmp, .Ltwo_steps\@
    lw \tmp, ASM_ENV_SCHED_PREV_NEXT(\cur)
    sw \tmp2, ASM_ENV_STATUS(\e)
    sw $zero, ASM_ENV_SCHED_NEXT(\e)
    sw \tmp, ASM_ENV_SCHED_PREV_NEXT(\e)
    sw \e, 0(\tmp)
    lui \tmp, %hi(env_sched_list)
    addiu \tmp2, \e, ASM_ENV_SCHED_NEXT
    sw \tmp2, %lo(env_sched_list + 4)(\tmp)
    li \tmp, ASM_ENV_STATUS_NOT_RUNNABLE
    b .Lplaced\@
    sw \tmp, ASM_ENV_STATUS(\cur)
.Ltwo_steps\@:
    ENQUEUE \e, \tmp, \tmp2
    WAIT_QUEUE \cur, \tmp, \tmp2, \tmp3
.Lplaced\@:
.endm

# \cur, waiting, is not runnable and off the run queue.
.macro WAIT_QUEUE cur, tmp, tmp2, tmp3
    lw \tmp2, ASM_ENV_STATUS(\cur)
    li \tmp, ASM_ENV_STATUS_RUNNABLE
    bne \tmp2, \tmp, .Loff_queue\@
    lw \tmp, ASM_ENV_SCHED_NEXT(\cur)
    lw \tmp2, ASM_ENV_SCHED_PREV_NEXT(\cur)
    lui \tmp3, %hi(env_sched_list)
    bnez \tmp, .Lnot_last\@
    addiu \tmp3, \tmp3, %lo(env_sched_list)
    b .Lunlinked\@
    sw \tmp2, 4(\tmp3)            # it was the last: the queue's tail moves back
.Lnot_last\@:
    sw \tmp2, ASM_ENV_SCHED_PREV_NEXT(\tmp)
.Lunlinked\@:
    sw \tmp, 0(\tmp2)
.Loff_queue\@:
    li \tmp, ASM_ENV_STATUS_NOT_RUNNABLE
    sw \tmp, ASM_ENV_STATUS(\cur)
.endm

# \cur waits for a message at \dstva, and finds 0 as the call's result in
# its frame (k1) when woken.
.macro WAIT_MAILBOX cur, dstva, tmp
    sw \dstva, ASM_ENV_IPC_DSTVA(\cur)
    li \tmp, 1
    sw \tmp, ASM_ENV_IPC_RECEIVING(\cur)
    sw $zero, TF_REG(2)($k1)
.endm

# Runs \e, as run(e) in sched.cpp: no handoff left (its sender counts only
# beside a receiver), its address space, and its frame (with the status word
# it may run with) where the next trap saves. Does not come back.
.macro SWITCH_TO e, tmp, tmp2
    lui \tmp, %hi(sched_handoff)
    sw $zero, %lo(sched_handoff + 4)(\tmp)
    lui \tmp, %hi(curenv)
    sw \e, %lo(curenv)(\tmp)
    lw \tmp, ASM_ENV_PAGE_DIR(\e)
    lui \tmp2, %hi(cur_pgdir)
    sw \tmp, %lo(cur_pgdir)(\tmp2)
    lw \tmp, ASM_ENV_ASID(\e)
    mtc0 \tmp, $10                # EntryHi: the address space's ASID
    lw \tmp, ASM_ENV_ID(\e)
    andi \tmp, \tmp, ASM_NENV - 1
    sll \tmp, \tmp, ASM_SAVED_FRAME_SHIFT
    lui $a0, %hi(env_saved_frames)
    addiu $a0, $a0, %lo(env_saved_frames)
    addu $a0, $a0, \tmp
    lw \tmp, ASM_ENV_FLAGS(\e)
    andi \tmp, \tmp, ASM_ENV_FRAME_FLAGS
    sll \tmp, \tmp, 2
    lui \tmp2, %hi(env_frame_status_words)
    addu \tmp2, \tmp2, \tmp
    lw \tmp, %lo(env_frame_status_words)(\tmp2)
    sw \tmp, TF_STATUS($a0)
    lui \tmp, %hi(ASM_CUR_FRAME_ADDR)
    j restore_frame
    sw $a0, %lo(ASM_CUR_FRAME_ADDR)(\tmp)
.endm

# Every register but sp, k0 and k1 into the frame at k1, with hi, lo and the
# pc of the trap (sp went first, at the entry); not the status word.
.macro SAVE_REGISTERS
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30, 31
    sw $\n, TF_REG(\n)($k1)
    .endr
    mfhi $t1
    sw $t1, TF_HI($k1)
    mflo $t1
    sw $t1, TF_LO($k1)
    mfc0 $t2, $13
    mfc0 $t1, $14
    sw $t1, TF_EPC($k1)
.endm

# Frame information once SAVE_REGISTERS is done: the caller's registers are
# in the frame (trap_entry's comment).
.macro FRAME_SAVED_CFI
    CFA_IS_THE_FRAME
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31
    .cfi_offset \n, TF_REG(\n)
    .endr
    .cfi_offset 64, TF_HI
    .cfi_offset 65, TF_LO
    .cfi_offset 66, TF_EPC
.endm
    .ent trap_entry
trap_entry:
    .cfi_startproc
    .cfi_signal_frame
    .cfi_return_column 66
    .cfi_undefined 66
    .cfi_remember_state
    sw $sp, TF_REG(29)($k1)
    # A number in the light set ((LIGHT_CALLS >> number) & 1, for numbers
    # below 32), first: the other system calls leave soonest. Then a system
    # call, not in a branch delay slot (Cause bit 31).
    lui $sp, ASM_LIGHT_CALLS >> 16
    ori $sp, $sp, ASM_LIGHT_CALLS & 0xffff
    srlv $sp, $sp, $a0
    andi $sp, $sp, 1
    beqz $sp, heavy_entry
    mfc0 $k0, $13                 # Cause
    andi $sp, $k0, 0x7c
    xori $sp, $sp, ASM_EXC_SYSCALL << 2
    bnez $sp, full_entry
    sltiu $sp, $a0, 32
    bltz $k0, full_entry
    nop
    beqz $sp, full_entry
    sw $1, TF_REG(1)($k1)
light_save:                       # the send's own path gives up: $1 is saved
    sw $3, TF_REG(3)($k1)
    sw $4, TF_REG(4)($k1)
    sw $5, TF_REG(5)($k1)
    sw $6, TF_REG(6)($k1)
    sw $7, TF_REG(7)($k1)
    sw $8, TF_REG(8)($k1)
    sw $9, TF_REG(9)($k1)
    sw $10, TF_REG(10)($k1)
    sw $11, TF_REG(11)($k1)
    sw $12, TF_REG(12)($k1)
    sw $13, TF_REG(13)($k1)
    sw $14, TF_REG(14)($k1)
    sw $15, TF_REG(15)($k1)
    sw $24, TF_REG(24)($k1)
    sw $25, TF_REG(25)($k1)
    sw $31, TF_REG(31)($k1)
    mfhi $t0
    sw $t0, TF_HI($k1)
    mflo $t0
    sw $t0, TF_LO($k1)
    # The caller resumes after its trap instruction.
    mfc0 $t0, $14
    addiu $t0, $t0, 4
    sw $t0, TF_EPC($k1)
    # Kernel mode, exception level off, interrupts off.
    mfc0 $t0, $12
    sw $t0, TF_STATUS($k1)
    CFA_IS_THE_FRAME
    .irp n, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 29, 31
    .cfi_offset \n, TF_REG(\n)
    .endr
    .cfi_offset 64, TF_HI
    .cfi_offset 65, TF_LO
    .cfi_offset 66, TF_EPC
    .irp n, 16, 17, 18, 19, 20, 21, 22, 23, 28, 30
    .cfi_same_value \n
    .endr
    ori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    xori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    mtc0 $t0, $12
    # The handler's entry, through syscall_table as on the full path (the
    # number is below SYSCALL_COUNT: the light set is), with the frame.
    sll $t1, $a0, 2
    lui $t2, %hi(syscall_table)
    addu $t2, $t2, $t1
    lw $t2, %lo(syscall_table)($t2)
    move $a0, $k1
    lui $sp, ASM_KERNEL_TRAPFRAME_ADDR >> 16
    jalr $t2
    addiu $sp, $sp, (ASM_KERNEL_TRAPFRAME_ADDR & 0xffff) - 0x10000 - 16
    # v0 is the result. The frame is still cur_frame: no light call switches.
    lui $k1, %hi(ASM_CUR_FRAME_ADDR)
    lw $k1, %lo(ASM_CUR_FRAME_ADDR)($k1)
    lw $t0, TF_STATUS($k1)
    mtc0 $t0, $12                 # EXL set: kernel mode, masked, until the eret
    lw $t1, TF_HI($k1)
    mthi $t1
    lw $t1, TF_LO($k1)
    mtlo $t1
    lw $t1, TF_EPC($k1)
    mtc0 $t1, $14
    lw $1, TF_REG(1)($k1)
    lw $3, TF_REG(3)($k1)
    lw $4, TF_REG(4)($k1)
    lw $5, TF_REG(5)($k1)
    lw $6, TF_REG(6)($k1)
    lw $7, TF_REG(7)($k1)
    lw $8, TF_REG(8)($k1)
    lw $9, TF_REG(9)($k1)
    lw $10, TF_REG(10)($k1)
    lw $11, TF_REG(11)($k1)
    lw $12, TF_REG(12)($k1)
    lw $13, TF_REG(13)($k1)
    lw $14, TF_REG(14)($k1)
    lw $15, TF_REG(15)($k1)
    lw $24, TF_REG(24)($k1)
    lw $25, TF_REG(25)($k1)
    lw $29, TF_REG(29)($k1)
    lw $31, TF_REG(31)($k1)
    move $k1, $zero               # not the frame's address (k0 holds the caller's own Cause)
    eret

# Not a light call (k0 holds Cause): the send and the send-and-receive try
# their own paths first, everything else goes by the full one.
heavy_entry:
    .cfi_restore_state
    .cfi_remember_state
    xori $sp, $a0, ASM_SYS_IPC_SEND_RECV
    beqz $sp, send_recv_entry
    xori $sp, $a0, ASM_SYS_IPC_TRY_SEND
    bnez $sp, full_entry
    nop
    SYSCALL_CAUSE $k0, $sp, full_entry
    # sys_ipc_try_send's own path: a send without a page to a waiting
    # receiver, which is all the kernel does for most sends, done here with
    # no register saved. It works in k0, sp, a0, a3 and v0: sp is in the
    # frame, a0 holds the call's number and a3 (srcva) 0, both put back by
    # value, and v0 gets the result. Anything else (a page, an id to check,
    # a receiver not waiting, a stack it cannot read here, tracing) takes
    # the light path to the C handler, which decides every case.
    bnez $a3, send_light          # a page to send
    lui $sp, %hi(traced_env_count)
    lw $sp, %lo(traced_env_count)($sp)
    bnez $sp, send_light          # the tracing entry prints the call
    lui $k0, %hi(curenv)
    lw $k0, %lo(curenv)($k0)
    RECEIVER $a1, $a0, $k0, $sp, send_light_a0
    lw $sp, TF_REG(29)($k1)
    STACK_ARGS $sp, $v0, $a3, $k0, $t0, send_light_a0_a3, TF_REG(8)
    DELIVER $a0, $k0, $a1, $a2, $v0, $sp, $a3
    ENQUEUE $a0, $sp, $a3
    lui $sp, %hi(sched_handoff)   # the receiver runs next if the sender now waits
    sw $k0, %lo(sched_handoff)($sp)
    sw $a0, %lo(sched_handoff + 4)($sp)
    mfc0 $sp, $14                 # the caller resumes after its trap with 0
    addiu $sp, $sp, 4
    mtc0 $sp, $14
    move $v0, $zero
    li $a0, ASM_SYS_IPC_TRY_SEND
    move $a3, $zero
    lw $sp, TF_REG(29)($k1)
    move $k0, $zero               # nothing of the kernel's stays in k0 and k1
    move $k1, $zero
    eret
send_light_a0_a3:
    move $a3, $zero
send_light_a0:
    li $a0, ASM_SYS_IPC_TRY_SEND
send_light:
    b light_save
    sw $1, TF_REG(1)($k1)

# sys_ipc_send_recv's own path: saved whole (the status word only if the C
# handler is to run), then served here when the call is the plain case, a
# page sent along as long as it is mapped where it goes already (PAGE_CASE).
send_recv_entry:
    SAVE_REGISTERS
    FRAME_SAVED_CFI
    SYSCALL_CAUSE $k0, $t3, ipc_full
    lui $t6, %hi(curenv)
    PLAIN_CASE $t3, ipc_full
    lw $t6, %lo(curenv)($t6)
    RECEIVER $a1, $t4, $t6, $t3, ipc_full
    lw $t7, TF_REG(29)($k1)
    STACK_ARGS $t7, $t8, $t9, $t6, $t3, ipc_full
    DSTVA_OK $t9, $t3, $t5, ipc_full
    beqz $a3, 1f                  # no page to send
    move $v1, $zero
    PAGE_CASE $t6, $t4, $a3, $t8, $v1, $t0, $t2, $t3, ipc_full
1:  addiu $t1, $t1, 4
    sw $t1, TF_EPC($k1)           # the caller resumes after its trap
    DELIVER $t4, $t6, $a1, $a2, $t8, $t3, $t5, $v1
    TAKE_PLACE $t4, $t6, $t3, $t5, $t7
    WAIT_MAILBOX $t6, $t9, $t3
    SWITCH_TO $t4, $t3, $t5

full_entry:
    .cfi_restore_state
    SAVE_REGISTERS
    mfc0 $t0, $12
    sw $t0, TF_STATUS($k1)
    FRAME_SAVED_CFI

    # The receive tries its own path first (below), still at exception
    # level; it comes back to full_dispatch when it cannot serve the call.
    xori $t3, $a0, ASM_SYS_IPC_RECV
    beqz $t3, recv_fast
    nop
full_dispatch:
    # Kernel mode, exception level off, interrupts off: set the bits, then flip them.
    ori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    xori $t0, $t0, ASM_STATUS_KERNEL_CLEAR
    mtc0 $t0, $12

    # The other system calls go straight to their handler, as do_syscall
    # serves them (kernel/syscalls.h): the pc past the trap whatever the
    # number, ERR_NO_SUCH_CALL past the table, the result in v0 of the frame.
    # One in a branch delay slot (Cause bit 31) is left to trap_dispatch.
    andi $t3, $t2, 0x7c
    xori $t3, $t3, ASM_EXC_SYSCALL << 2
    sltiu $t4, $a0, ASM_SYSCALL_COUNT
    sll $t5, $a0, 2
    move $a0, $k1
    lui $sp, ASM_KERNEL_TRAPFRAME_ADDR >> 16
    bltz $t2, 2f
    addiu $sp, $sp, (ASM_KERNEL_TRAPFRAME_ADDR & 0xffff) - 0x10000 - 16 # argument slots of the call
    bnez $t3, 2f
    addiu $t1, $t1, 4
    sw $t1, TF_EPC($k1)           # the caller resumes after its trap instruction
    beqz $t4, 1f
    li $v0, ASM_ERR_NO_SUCH_CALL
    lui $t6, %hi(syscall_table)
    addu $t6, $t6, $t5
    lw $t6, %lo(syscall_table)($t6)
    jalr $t6                      # a handler that switches does not come back
    nop
    # The frame is still cur_frame: a call that switched has not returned.
1:  lui $a0, %hi(ASM_CUR_FRAME_ADDR)
    lw $a0, %lo(ASM_CUR_FRAME_ADDR)($a0)
    j restore_frame               # the status word is the one saved (sys_set_trapframe's is made safe)
    sw $v0, TF_REG(2)($a0)
2:  sw $t2, TF_CAUSE($a0)        # the cause and bad address matter to faults only
    mfc0 $t1, $8
    sw $t1, TF_BADVADDR($a0)
    jal trap_dispatch
    nop
    nop                           # never runs: covers the call's return address

# The receive, saved whole, served here when it is the plain case (no notice,
# alarm or sender in turn waiting, nothing traced) and the environment to run
# next is the receiver the caller's last send woke, if nothing ran since and
# it is still runnable (sched.h); otherwise the scheduler chooses, in C.
recv_fast:
    SYSCALL_CAUSE $t2, $t3, ipc_full
    DSTVA_OK $a1, $t3, $t4, ipc_full
    PLAIN_CASE $t3, ipc_full
    lui $t6, %hi(curenv)
    lw $t6, %lo(curenv)($t6)
    lui $t3, %hi(sched_handoff)
    lw $t5, %lo(sched_handoff)($t3)
    lw $t4, %lo(sched_handoff + 4)($t3)
    bne $t5, $t6, ipc_full
    nop
    beqz $t4, ipc_full
    nop
    beq $t4, $t6, ipc_full
    lw $t5, ASM_ENV_STATUS($t4)
    li $t3, ASM_ENV_STATUS_RUNNABLE
    bne $t5, $t3, ipc_full
    addiu $t1, $t1, 4
    sw $t1, TF_EPC($k1)           # the caller resumes after its trap
    WAIT_MAILBOX $t6, $a1, $t3
    WAIT_QUEUE $t6, $t3, $t5, $t7
    SWITCH_TO $t4, $t3, $t5

# Back to the C handler, with nothing changed: the frame complete and t0-t2
# and a0 as full_dispatch takes them.
ipc_full:
    mfc0 $t0, $12
    sw $t0, TF_STATUS($k1)
    mfc0 $t1, $14
    mfc0 $t2, $13
    b full_dispatch
    lw $a0, TF_REG(4)($k1)
    .cfi_endproc
    .end trap_entry

# ---------------------------------------------------------------------------
# restore_frame(const TrapFrame *tf): resumes an environment from tf; never
# returns. The status word has EXL set (the trap entry saved it so, and the
# kernel sets it in every frame it makes or checks), so the processor stays
# in kernel mode with interrupts masked until the eret. k0 and k1, which no
# frame holds, come back 0: they held a TLB refill's page-table entry and a
# frame's address, nothing for an environment to see.
    .globl restore_frame
    .ent restore_frame
restore_frame:
    lw $t0, TF_STATUS($a0)
    mtc0 $t0, $12
    lw $t1, TF_HI($a0)
    mthi $t1
    lw $t1, TF_LO($a0)
    mtlo $t1
    lw $t1, TF_EPC($a0)
    mtc0 $t1, $14
    lw $1, TF_REG(1)($a0)
    lw $2, TF_REG(2)($a0)
    lw $3, TF_REG(3)($a0)
    lw $5, TF_REG(5)($a0)
    lw $6, TF_REG(6)($a0)
    lw $7, TF_REG(7)($a0)
    lw $8, TF_REG(8)($a0)
    lw $9, TF_REG(9)($a0)
    lw $10, TF_REG(10)($a0)
    lw $11, TF_REG(11)($a0)
    lw $12, TF_REG(12)($a0)
    lw $13, TF_REG(13)($a0)
    lw $14, TF_REG(14)($a0)
    lw $15, TF_REG(15)($a0)
    lw $16, TF_REG(16)($a0)
    lw $17, TF_REG(17)($a0)
    lw $18, TF_REG(18)($a0)
    lw $19, TF_REG(19)($a0)
    lw $20, TF_REG(20)($a0)
    lw $21, TF_REG(21)($a0)
    lw $22, TF_REG(22)($a0)
    lw $23, TF_REG(23)($a0)
    lw $24, TF_REG(24)($a0)
    lw $25, TF_REG(25)($a0)
    lw $28, TF_REG(28)($a0)
    lw $29, TF_REG(29)($a0)
    lw $30, TF_REG(30)($a0)
    lw $31, TF_REG(31)($a0)
    lw $4, TF_REG(4)($a0)        # the base register goes last
    move $k0, $zero               # nothing of the kernel's: a refill's entry, a frame's address
    move $k1, $zero
    eret
    .end restore_frame
