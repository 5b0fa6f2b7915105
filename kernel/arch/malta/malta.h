// What the Malta platform's files share among themselves.
#pragma once

#include <cstdint>

#include "abi/trapframe.h"

extern "C" {
// Resumes an environment from tf (exceptions.S).
[[noreturn]] void restore_frame(const TrapFrame *tf);
// Serves every exception but TLB refill; tf is the saved frame.
[[noreturn]] void trap_dispatch(TrapFrame *tf);

// Boot entry, called by _start.
[[noreturn]] void kernel_main(int argc, char **argv, char **envp, uint32_t ram_size);

extern char tlb_refill_vector[], tlb_refill_vector_end[];
extern char general_vector[], general_vector_end[];
}

void malta_set_ram_size(uint32_t bytes);

// The frame at KERNEL_TRAPFRAME_ADDR, where a trap saves its registers while
// no environment has run yet.
inline TrapFrame *arch_trap_frame_scratch() {
    return reinterpret_cast<TrapFrame *>(KERNEL_TRAPFRAME_ADDR);
}

// The frame the next trap saves its registers in: the running environment's
// own (env_frame), set as it is resumed. Kept in word 0 of the scratch frame
// (ASM_CUR_FRAME_ADDR), which no trap saves and no resume loads.
inline TrapFrame *&cur_frame() {
    return *reinterpret_cast<TrapFrame **>(KERNEL_TRAPFRAME_ADDR);
}

// Resets the primary IDE channel's drives (software reset through the device
// control register, which no program's window holds): whatever command a
// disk driver that ended left half done is dropped, and the drive is ready
// for the next driver.
void ide_reset();

// Finds the IDE controller's bus-master engine on the PCI bus and gives it
// its ports (IDE_BUS_MASTER_PORT); without it the calls of DMA say ERR_IO.
void ide_dma_init();

// Clears every TLB entry.
void tlb_init();

// Installs the exception vectors and leaves the boot vectors behind.
void exceptions_init();

// Starts the periodic timer interrupt.
void timer_init();
// Aims the timer at its next tick; returns the ticks that came since the last
// call (more than one when the tick was served late).
uint32_t timer_acknowledge();
// With nothing runnable: waits for the timer's next tick, interrupts masked
// as ever in the kernel, and serves it as the interrupt would (alarms).
void timer_wait_tick();

// Where the message calls' own trap path (exceptions.S, STACK_ARGS) last read
// an address space's system-call arguments 4 and 5: per ASID, the user page
// (0: none) and the page through KSEG0, so that the next call from the same
// stack page skips the walk of the page table. Every change of the address
// space's translations forgets it, where the TLB is told of the change
// (arch_tlb_invalidate, arch_tlb_update, arch_tlb_flush_asid): it never
// holds a page the TLB could not.
// Aligned to its size: the trap entry reaches the second word with the
// first one's high half.
struct alignas(8) StackArgPage {
    uint32_t va_page;
    uint32_t kva_page;
};
constexpr uint32_t ASID_COUNT = 256;
extern StackArgPage stack_arg_pages[ASID_COUNT];
