// The seam between the portable kernel and the machine. The core never touches
// hardware itself: each platform (malta, sim) implements these functions.
#pragma once

#include <cstdint>

#include "abi/env.h"
#include "abi/trapframe.h"

// Physical memory the page allocator may hand out: [first_free_pa, end_pa).
struct PhysicalMemory {
    uint32_t first_free_pa;
    uint32_t end_pa;
};
PhysicalMemory arch_physical_memory();

// The kernel's view of physical memory (malta: KSEG0).
void *arch_pa_to_kva(uint32_t pa);
uint32_t arch_kva_to_pa(const void *kva);

// The frame of the call being served (malta: the running environment's own,
// env_frame, into which the trap entry saves; sim: a frame of its own).
TrapFrame *arch_trap_frame();
// Whether that frame is kept apart from env_frame(curenv), so that a switch
// copies it there (sim), or is that very frame (malta).
bool arch_trap_frame_is_apart();

// One device register access of exactly sizeof(T) bytes at physical address pa
// (malta: one volatile access at pa | KSEG1; sim: recorded by a device model).
template <typename T> T arch_dev_read(uint32_t pa);
template <typename T> void arch_dev_write(uint32_t pa, T value);
// count 32-bit accesses to the one register at pa, each word to or from the
// next of words (a user buffer the caller has checked), as count calls of the
// above would make them, without a call per word.
void arch_dev_read_words(uint32_t pa, volatile uint32_t *words, uint32_t count);
void arch_dev_write_words(uint32_t pa, const volatile uint32_t *words, uint32_t count);

// The primary IDE channel's bus-master DMA engine (malta: the PIIX4's,
// found and given its ports at boot). Start hands it whole pages by physical
// address, in order, each page one entry of its descriptor table; the status
// is its status byte (ARCH_DMA_*). Once stop returns the engine touches no
// memory until started again.
constexpr uint8_t ARCH_DMA_ACTIVE = 0x01;
constexpr uint8_t ARCH_DMA_ERROR = 0x02;
bool arch_dma_present();
void arch_dma_start(const uint32_t *page_pa, uint32_t count, bool to_memory);
uint8_t arch_dma_status();
void arch_dma_stop();

// Whether the current address space holds [va, va + len), writable when asked.
// Checked before the kernel touches user memory (malta: walks the page table).
bool arch_user_access_ok(uint32_t va, uint32_t len, bool write);
// The same for the one page that holds va (the short path of the stack arguments).
bool arch_user_page_ok(uint32_t va, bool write);

// Makes e's address space the current one (malta: ASID and refill page table).
void arch_switch_address_space(const Env *e);

// Drops any cached translation of va in address space asid.
void arch_tlb_invalidate(uint32_t asid, uint32_t va);
// Puts the translation of va's even/odd page pair in address space asid in the
// TLB, in place of any it holds, as a refill would load it; pte is va's entry
// in its page table, where the pair's two entries sit side by side.
void arch_tlb_update(uint32_t asid, uint32_t va, const Pte *pte);
// Drops every cached translation of address space asid, before the id is reused.
void arch_tlb_flush_asid(uint32_t asid);

// Makes instructions the kernel wrote at kva (through the cached segment)
// visible to instruction fetch: writes the data cache back and drops the
// instruction cache over [kva, kva + len).
void arch_sync_icache(const void *kva, uint32_t len);

// One whole page cleared, or copied to another (malta: eight bytes an
// instruction through the floating-point unit, whose owner's registers are
// saved first: it takes the unit back on its next use).
void arch_page_zero(void *kva);
void arch_page_copy(void *dst_kva, const void *src_kva);

// The floating-point unit is lent to one environment at a time (malta: the
// first use by any other traps, and the kernel moves the registers then).
// A new environment starts with every register and the control word zero;
// one that ends gives the unit up.
void arch_fpu_env_created(const Env *e);
void arch_fpu_env_ended(Env *e);

// Resumes e, now curenv, from its saved frame tf; never returns.
[[noreturn]] void arch_env_resume(Env *e, const TrapFrame *tf);

// Console: one character out; the next character in, or 0 when none is waiting.
void arch_console_putc(char c);
int arch_console_getc();

// Stops the machine.
[[noreturn]] void arch_halt();
