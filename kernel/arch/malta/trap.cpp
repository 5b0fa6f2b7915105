// Exceptions: installing the vectors, the timer, and the dispatch of every
// trap by its exception code.
#include <cstddef>
#include <cstring>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "kernel/arch/arch.h"
#include "kernel/arch/malta/asm.h"
#include "kernel/arch/malta/cp0.h"
#include "kernel/arch/malta/fpu.h"
#include "kernel/arch/malta/malta.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"
#include "kernel/core/mailbox.h"
#include "kernel/core/sched.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

namespace {

// The calls the trap entry serves by its light path, which saves only what
// the kernel's C code may change. Each one reads nothing of the frame but its
// arguments (registers 4 to 7 and the stack pointer) and never gives up the
// processor while its caller lives (ending the caller for a bad buffer is
// fine: its registers are no longer anyone's). A call that comes to switch,
// or to read or replace the frame, must leave this list. Not here: yield,
// receive, status, exit, destroy, panic (they may switch), exofork and
// set_trapframe (they copy or replace the frame), tracing's own call, and
// every number from 32 on (the entry's test is one word).
constexpr SyscallNumber LIGHT_CALL_LIST[] = {
    SYS_PUTCHAR,           SYS_PRINT_CONS,        SYS_GETENVID,
    SYS_SET_TLB_MOD_ENTRY, SYS_MEM_ALLOC,         SYS_MEM_MAP,
    SYS_MEM_UNMAP,         SYS_IPC_TRY_SEND,      SYS_CGETC,
    SYS_WRITE_DEV,         SYS_READ_DEV,          SYS_GET_ENV_DIR,
    SYS_SET_ENV_DIR,       SYS_GET_ENV_VAR,       SYS_SET_ENV_VAR,
    SYS_REMOVE_ENV_VAR,    SYS_GET_ENV_VAR_COUNT, SYS_GET_ENV_ID_VAR,
    SYS_SET_ALARM,         SYS_READ_KLOG,         SYS_GET_ENV_INFO,
    SYS_SET_ENV_NAME,      SYS_GET_CLOCK,
};
constexpr uint32_t light_calls() {
    uint32_t mask = 0;
    for (SyscallNumber n : LIGHT_CALL_LIST) mask |= 1u << n;
    return mask;
}
static_assert(light_calls() == (ASM_LIGHT_CALLS | 1u << SYS_IPC_TRY_SEND),
              "exceptions.S tests the same set, the send apart");

// What the message calls' own path in exceptions.S knows of the records.
static_assert(ASM_SYS_IPC_TRY_SEND == SYS_IPC_TRY_SEND && ASM_SYS_IPC_RECV == SYS_IPC_RECV &&
              ASM_SYS_IPC_SEND_RECV == SYS_IPC_SEND_RECV);
static_assert(ASM_ENV_SIZE == sizeof(Env) && ASM_NENV == NENV);
static_assert(ASM_ENV_LAST_SEND_TO == offsetof(Env, last_send_to) &&
              ASM_ENV_ID == offsetof(Env, id) && ASM_ENV_ASID == offsetof(Env, asid) &&
              ASM_ENV_STATUS == offsetof(Env, status) &&
              ASM_ENV_PAGE_DIR == offsetof(Env, page_dir) &&
              ASM_ENV_SCHED_NEXT == offsetof(Env, sched_link.next) &&
              ASM_ENV_SCHED_PREV_NEXT == offsetof(Env, sched_link.prev_next) &&
              ASM_ENV_IPC_VALUE == offsetof(Env, ipc_value) &&
              ASM_ENV_IPC_FROM == offsetof(Env, ipc_from) &&
              ASM_ENV_IPC_RECEIVING == offsetof(Env, ipc_receiving) &&
              ASM_ENV_IPC_DSTVA == offsetof(Env, ipc_dstva) &&
              ASM_ENV_IPC_PERM == offsetof(Env, ipc_perm) && ASM_ENV_FLAGS == offsetof(Env, flags));
static_assert(ASM_ENV_STATUS_RUNNABLE == ENV_STATUS_RUNNABLE &&
              ASM_ENV_STATUS_NOT_RUNNABLE == ENV_STATUS_NOT_RUNNABLE &&
              ASM_ENV_FLAG_IPC_PAGE == ENV_FLAG_IPC_PAGE && ASM_ENV_FRAME_FLAGS == ENV_FRAME_FLAGS);
static_assert(1u << ASM_SAVED_FRAME_SHIFT == sizeof(SavedFrame));
static_assert(ASM_PTE_VALID == PTE_VALID && ASM_PTE_USER_SETTABLE == PTE_USER_SETTABLE &&
              ASM_PTE_DIRTY == PTE_DIRTY && ASM_PTE_C_CACHED == PTE_C_CACHED);
static_assert(ASM_USER_VA_LOW == USER_VA_LOW && ASM_USER_VA_TOP == USER_VA_TOP &&
              ASM_KSEG0 == KSEG0);
static_assert(offsetof(EnvQueue, first) == 0 && offsetof(EnvQueue, last) == 4);
static_assert(offsetof(SchedHandoff, from) == 0 && offsetof(SchedHandoff, to) == 4);
static_assert(sizeof(StackArgPage) == 8 && offsetof(StackArgPage, kva_page) == 4);
static_assert(SYS_GET_CLOCK < 32, "the trap entry's test covers numbers below 32");
static_assert(ASM_SYSCALL_COUNT == SYSCALL_COUNT && ASM_ERR_NO_SUCH_CALL == ERR_NO_SUCH_CALL);

constexpr uint32_t REFILL_VECTOR = KSEG0;
constexpr uint32_t GENERAL_VECTOR = KSEG0 + 0x180;
// Count runs at half the processor's clock: QEMU's Malta clocks the 24Kf at
// 320 MHz. The timer ticks every TIMER_TICK_US (alarms count in these ticks).
constexpr uint32_t COUNT_HZ = 160000000;
constexpr uint32_t TIMER_INTERVAL = COUNT_HZ / 1000000 * TIMER_TICK_US; // Count ticks a tick
static_assert(TIMER_INTERVAL == 200000);

void install(uint32_t at, const char *begin, const char *end) {
    auto *to = reinterpret_cast<void *>(at);
    memcpy(to, begin, static_cast<size_t>(end - begin));
    arch_sync_icache(to, static_cast<uint32_t>(end - begin));
}

// Ends the current environment for a fault of its own; the bad address is
// named for the faults that have one.
[[noreturn]] void user_fault(const TrapFrame *tf, const char *why, bool has_address = true) {
    if (has_address)
        printk("[%08x] killed: %s (pc %08x, address %08x)\n", curenv->id, why, tf->cp0_epc,
               tf->cp0_badvaddr);
    else
        printk("[%08x] killed: %s (pc %08x)\n", curenv->id, why, tf->cp0_epc);
    env_end(curenv, EXIT_CODE_FAULT);
    schedule(1);
}

// Whether the trap interrupted an environment rather than the kernel itself.
// The pc cannot tell: an environment may jump to a kernel address, or be
// given one as its pc, and fault there. The saved status can: environments
// run in user mode, or (when the boot configuration granted kernel mode)
// with interrupts enabled, which the kernel never runs with.
bool trapped_in_environment(const TrapFrame *tf) {
    if (!curenv) return false;
    if (tf->cp0_status & STATUS_UM) return true;
    return (curenv->flags & ENV_FLAG_KERNEL_MODE) && (tf->cp0_status & STATUS_IE);
}

// A general copy spends more on finding its sizes and alignments than the
// frame's 38 words take.
void put_frame(uint32_t *to, const TrapFrame *tf) {
    static_assert(sizeof(TrapFrame) % sizeof(uint32_t) == 0);
    constexpr uint32_t WORDS = sizeof(TrapFrame) / sizeof(uint32_t);
    const auto *from = reinterpret_cast<const uint32_t *>(tf);
#pragma GCC unroll 64
    for (uint32_t i = 0; i < WORDS; i++) to[i] = from[i];
}

// A store to a page mapped without write permission goes to the environment's
// own handler, with the faulting frame on its exception stack.
void write_fault(TrapFrame *tf) {
    if (!curenv->tlb_mod_entry) user_fault(tf, "store to a read-only page");
    uint32_t sp = tf->regs[REG_SP];
    bool on_fault_stack = sp <= USER_FAULT_STACK_TOP && sp > USER_FAULT_STACK_TOP - PAGE_SIZE;
    uint32_t frame_va = (on_fault_stack ? sp : USER_FAULT_STACK_TOP) - sizeof(TrapFrame);
    // The program sees its own registers, nothing left in the unsaved slots.
    frame_clear_unsaved(tf);
    // Mostly the frame's place is writable and in one page: one walk checks
    // that, and the frame goes in a word at a time, unrolled, at the page's
    // kernel address. Any other place (a copy-on-write page to break first, a
    // misaligned sp) takes the general copy.
    if (void *to = user_writable_kva(frame_va, sizeof(TrapFrame)))
        put_frame(static_cast<uint32_t *>(to), tf);
    else if (!try_copy_to_user(frame_va, tf, sizeof(TrapFrame)))
        user_fault(tf, "store to a read-only page, and no exception stack to handle it");
    tf->regs[REG_A0] = frame_va;
    tf->regs[REG_SP] = frame_va;
    tf->cp0_epc = curenv->tlb_mod_entry;
}

// The first floating-point instruction since another environment had the
// unit: it is lent to this one, which then runs that instruction again. Any
// other coprocessor is not for environments.
void coprocessor_unusable(const TrapFrame *tf) {
    if (coprocessor_number(tf->cp0_cause) != 1) user_fault(tf, "coprocessor unusable", false);
    fpu_lend(curenv);
}

void interrupt(const TrapFrame *tf) {
    if (tf->cp0_cause & CAUSE_IP7) {
        uint32_t ticks = timer_acknowledge();
        // The tick is charged to whoever it interrupted (EnvInfo.ticks).
        if (curenv) env_ticks[envx(curenv->id)]++;
        for (; ticks > 0; ticks--) alarm_tick();
        schedule(0);
    }
}

} // namespace

void exceptions_init() {
    // Where a trap saves its registers until the first environment runs.
    cur_frame() = arch_trap_frame_scratch();
    install(REFILL_VECTOR, tlb_refill_vector, tlb_refill_vector_end);
    install(GENERAL_VECTOR, general_vector, general_vector_end);
    cp0::write<cp0::STATUS>(cp0::read<cp0::STATUS>() & ~STATUS_BEV);
}

namespace {
uint32_t tick_compare; // the Count at which the next tick of the schedule is due
} // namespace

void timer_init() {
    tick_compare = cp0::read<cp0::COUNT>();
    timer_acknowledge();
}

uint32_t timer_acknowledge() {
    // Ticks keep a fixed schedule in Count, so a tick served late (the
    // emulator did not run the board for a while) counts every tick that
    // passed meanwhile, and the board's time keeps up with the clock.
    uint32_t ticks = 0;
    auto late = static_cast<int32_t>(cp0::read<cp0::COUNT>() - tick_compare);
    if (late < 0) {
        // Called before the tick (the first time), or Count wrapped past the
        // schedule in a pause of more than 13 s: the schedule starts again.
        tick_compare = cp0::read<cp0::COUNT>();
    } else {
        ticks = static_cast<uint32_t>(late) / TIMER_INTERVAL + 1;
        tick_compare += ticks * TIMER_INTERVAL;
    }
    // Count runs on while Compare is written: if it has already passed the
    // new Compare, the next tick would come only after Count wraps, half a
    // minute later. Count that tick too, and aim at the next one.
    for (;;) {
        cp0::write<cp0::COMPARE>(tick_compare);
        if (static_cast<int32_t>(tick_compare - cp0::read<cp0::COUNT>()) > 0) return ticks;
        tick_compare += TIMER_INTERVAL;
        ticks++;
    }
}

void timer_wait_tick() {
    while (!(cp0::read<cp0::CAUSE>() & CAUSE_IP7)) {
    }
    for (uint32_t ticks = timer_acknowledge(); ticks > 0; ticks--) alarm_tick();
}

void trap_dispatch(TrapFrame *tf) {
    uint32_t code = exception_code(tf->cp0_cause);
    if (!trapped_in_environment(tf))
        panic("exception %u inside the kernel (pc %08x, address %08x)", code, tf->cp0_epc,
              tf->cp0_badvaddr);
    switch (code) {
    case EXC_INTERRUPT: interrupt(tf); break;
    case EXC_TLB_MODIFIED: write_fault(tf); break;
    case EXC_TLB_LOAD: user_fault(tf, "load from an unmapped address");
    case EXC_TLB_STORE: user_fault(tf, "store to an unmapped address");
    case EXC_ADDRESS_LOAD: user_fault(tf, "address error on load or fetch");
    case EXC_ADDRESS_STORE: user_fault(tf, "address error on store");
    // The trap entry serves other system calls itself. The pc of this one is
    // the branch before it: resuming after the trap would run it again.
    case EXC_SYSCALL: user_fault(tf, "system call in a branch delay slot", false);
    case EXC_RESERVED_INSTRUCTION: user_fault(tf, "reserved instruction", false);
    case EXC_COPROCESSOR_UNUSABLE: coprocessor_unusable(tf); break;
    case EXC_BREAKPOINT: user_fault(tf, "breakpoint", false);
    case EXC_OVERFLOW: user_fault(tf, "arithmetic overflow", false);
    case EXC_TRAP: user_fault(tf, "trap instruction", false);
    default: user_fault(tf, "unexpected exception", false);
    }
    // Back to the environment that trapped, in the mode it may run in.
    env_enforce_frame_mode(curenv, tf);
    restore_frame(tf);
}
