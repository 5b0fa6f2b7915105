// What the Malta platform's files share among themselves.
#pragma once

#include <cstdint>

#include "abi/trapframe.h"

extern "C" {
// Resumes an environment from tf (exceptions.S).
[[noreturn]] void restore_frame(const TrapFrame *tf);
// Serves every exception but TLB refill; tf is the saved frame.
[[noreturn]] void trap_dispatch(TrapFrame *tf);
// Serves a system call, the trap entry's fast path.
[[noreturn]] void syscall_trap(TrapFrame *tf);
// Boot entry, called by _start.
[[noreturn]] void kernel_main(int argc, char **argv, char **envp, uint32_t ram_size);

extern char tlb_refill_vector[], tlb_refill_vector_end[];
extern char general_vector[], general_vector_end[];
}

void malta_set_ram_size(uint32_t bytes);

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
void timer_acknowledge();
// With nothing runnable: waits for the timer's next tick, interrupts masked
// as ever in the kernel, and serves it as the interrupt would (alarms).
void timer_wait_tick();
