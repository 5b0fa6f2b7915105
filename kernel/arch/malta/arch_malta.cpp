// The Malta board's side of the arch seam.
#include <cstdint>

#include "abi/devices.h"
#include "abi/pte.h"
#include "kernel/arch/arch.h"
#include "kernel/arch/malta/asm.h"
#include "kernel/arch/malta/cp0.h"
#include "kernel/arch/malta/malta.h"
#include "kernel/core/pmap.h"

// The assembly's copies of the shared constants.
static_assert(ASM_TRAPFRAME_SIZE == sizeof(TrapFrame));
static_assert(ASM_KERNEL_TRAPFRAME_ADDR == KERNEL_TRAPFRAME_ADDR);
static_assert(ASM_CUR_FRAME_ADDR == KERNEL_TRAPFRAME_ADDR + offsetof(TrapFrame, regs[0]));
static_assert(TF_EPC == offsetof(TrapFrame, cp0_epc) &&
              TF_STATUS == offsetof(TrapFrame, cp0_status));
static_assert(TF_HI == offsetof(TrapFrame, hi) && TF_CAUSE == offsetof(TrapFrame, cp0_cause));
static_assert(ASM_STATUS_BEV == STATUS_BEV);
static_assert(ASM_EXC_SYSCALL == EXC_SYSCALL);
static_assert(ASM_KERNEL_STACK_TOP == KERNEL_STACK_TOP);
static_assert(ASM_STATUS_KERNEL_CLEAR == (STATUS_KSU | STATUS_ERL | STATUS_EXL | STATUS_IE));

// The page directory the TLB refill handler walks.
extern "C" Pte *cur_pgdir;
Pte *cur_pgdir;

namespace {

uint32_t ram_size;

// The 16550 serial port behind the console window.
constexpr uint32_t UART_DATA = 0; // receive / transmit holding register
constexpr uint32_t UART_LINE_STATUS = 5;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_TX_EMPTY = 0x20;

volatile uint8_t *uart(uint32_t reg) {
    return reinterpret_cast<volatile uint8_t *>(kseg1_addr(CONSOLE_PA + reg));
}

constexpr uint32_t KSEG0_LIMIT = 0x10000000; // RAM reachable through KSEG0 on this board

} // namespace

void ide_reset() {
    // The control register sits in the channel's second block, at port 0x3f6.
    constexpr uint32_t IDE_CONTROL_PA = IO_PORT_BASE + 0x3f6;
    constexpr uint8_t NO_INTERRUPTS = 0x02; // the driver polls
    constexpr uint8_t SOFTWARE_RESET = 0x04;
    auto *control = reinterpret_cast<volatile uint8_t *>(kseg1_addr(IDE_CONTROL_PA));
    *control = SOFTWARE_RESET | NO_INTERRUPTS;
    // The reset must be held a few microseconds; each uncached access is one
    // bus cycle at least.
    for (uint32_t i = 0; i < 64; i++) (void)*control;
    *control = NO_INTERRUPTS;
}

void malta_set_ram_size(uint32_t bytes) {
    ram_size = bytes < KSEG0_LIMIT ? bytes : KSEG0_LIMIT;
}

PhysicalMemory arch_physical_memory() {
    // Everything below the top of the kernel stack belongs to the kernel image.
    return {KERNEL_STACK_TOP - KSEG0, ram_size};
}

void *arch_pa_to_kva(uint32_t pa) {
    return reinterpret_cast<void *>(pa | KSEG0);
}

uint32_t arch_kva_to_pa(const void *kva) {
    return reinterpret_cast<uint32_t>(kva) & ~KSEG0;
}

TrapFrame *arch_trap_frame() {
    return cur_frame();
}

bool arch_trap_frame_is_apart() {
    return false;
}

template <typename T> T arch_dev_read(uint32_t pa) {
    return *reinterpret_cast<volatile T *>(kseg1_addr(pa));
}

template <typename T> void arch_dev_write(uint32_t pa, T value) {
    *reinterpret_cast<volatile T *>(kseg1_addr(pa)) = value;
}

void arch_dev_read_words(uint32_t pa, volatile uint32_t *words, uint32_t count) {
    const volatile uint32_t *reg = reinterpret_cast<volatile uint32_t *>(kseg1_addr(pa));
    uint32_t i = 0;
    // Eight words a turn: the loop's own instructions would cost as much as the accesses.
    for (; i + 8 <= count; i += 8) {
#pragma GCC unroll 8
        for (uint32_t k = 0; k < 8; k++) words[i + k] = *reg;
    }
    for (; i < count; i++) words[i] = *reg;
}

void arch_dev_write_words(uint32_t pa, const volatile uint32_t *words, uint32_t count) {
    volatile uint32_t *reg = reinterpret_cast<volatile uint32_t *>(kseg1_addr(pa));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
#pragma GCC unroll 8
        for (uint32_t k = 0; k < 8; k++) *reg = words[i + k];
    }
    for (; i < count; i++) *reg = words[i];
}

template uint8_t arch_dev_read<uint8_t>(uint32_t);
template uint16_t arch_dev_read<uint16_t>(uint32_t);
template uint32_t arch_dev_read<uint32_t>(uint32_t);
template void arch_dev_write<uint8_t>(uint32_t, uint8_t);
template void arch_dev_write<uint16_t>(uint32_t, uint16_t);
template void arch_dev_write<uint32_t>(uint32_t, uint32_t);

bool arch_user_page_ok(uint32_t va, bool write) {
    if (va >= KSEG0) return false;
    Pte pde = cur_pgdir[pdx(va)];
    if (!(pde & PTE_VALID)) return false;
    Pte pte = static_cast<const Pte *>(arch_pa_to_kva(pte_addr(pde)))[ptx(va)];
    Pte needed = write ? PTE_VALID | PTE_DIRTY : PTE_VALID;
    return (pte & needed) == needed;
}

bool arch_user_access_ok(uint32_t va, uint32_t len, bool write) {
    if (len == 0) return true;
    uint32_t end = va + len;
    if (end < va || end > KSEG0) return false;
    uint32_t last = page_round_down(end - 1);
    for (uint32_t page = page_round_down(va);; page += PAGE_SIZE) {
        if (!arch_user_page_ok(page, write)) return false;
        if (page == last) return true;
    }
}

void arch_switch_address_space(const Env *e) {
    cur_pgdir = e->page_dir;
    cp0::write<cp0::ENTRY_HI>(e->asid);
}

namespace {

// Makes TLB entry index match nothing: a distinct KSEG0 page pair per slot.
void tlb_clear_entry(uint32_t index) {
    cp0::write<cp0::ENTRY_HI>(KSEG0 + index * 2 * PAGE_SIZE);
    cp0::write<cp0::ENTRY_LO0>(0);
    cp0::write<cp0::ENTRY_LO1>(0);
    cp0::tlb_write_indexed();
}

constexpr uint32_t ENTRY_HI_ASID = 0xff;

} // namespace

StackArgPage stack_arg_pages[ASID_COUNT];

void arch_tlb_invalidate(uint32_t asid, uint32_t va) {
    stack_arg_pages[asid & ENTRY_HI_ASID].va_page = 0;
    uint32_t saved = cp0::read<cp0::ENTRY_HI>();
    cp0::write<cp0::ENTRY_HI>((va & ~(2 * PAGE_SIZE - 1)) | asid);
    cp0::tlb_probe();
    int32_t index = static_cast<int32_t>(cp0::read<cp0::INDEX>());
    if (index >= 0) tlb_clear_entry(static_cast<uint32_t>(index));
    cp0::write<cp0::ENTRY_HI>(saved);
}

void arch_tlb_update(uint32_t asid, uint32_t va, const Pte *pte) {
    stack_arg_pages[asid & ENTRY_HI_ASID].va_page = 0;
    uint32_t saved = cp0::read<cp0::ENTRY_HI>();
    cp0::write<cp0::ENTRY_HI>((va & ~(2 * PAGE_SIZE - 1)) | asid);
    cp0::tlb_probe();
    int32_t index = static_cast<int32_t>(cp0::read<cp0::INDEX>());
    // As the refill loads it: the pair's two entries, shifted into EntryLo.
    const Pte *pair = pte - (ptx(va) & 1);
    cp0::write<cp0::ENTRY_LO0>(pair[0] >> 6);
    cp0::write<cp0::ENTRY_LO1>(pair[1] >> 6);
    // One entry per address: the one held is overwritten, else any may go.
    if (index >= 0)
        cp0::tlb_write_indexed();
    else
        cp0::tlb_write_random();
    cp0::write<cp0::ENTRY_HI>(saved);
}

void tlb_init() {
    // After reset the TLB holds anything, possibly duplicates: clear it all.
    for (uint32_t i = 0, n = cp0::tlb_entries(); i < n; i++) tlb_clear_entry(i);
}

void arch_tlb_flush_asid(uint32_t asid) {
    stack_arg_pages[asid & ENTRY_HI_ASID].va_page = 0;
    uint32_t saved = cp0::read<cp0::ENTRY_HI>();
    for (uint32_t i = 0, n = cp0::tlb_entries(); i < n; i++) {
        cp0::write<cp0::INDEX>(i);
        cp0::tlb_read_indexed();
        if ((cp0::read<cp0::ENTRY_HI>() & ENTRY_HI_ASID) == asid) tlb_clear_entry(i);
    }
    cp0::write<cp0::ENTRY_HI>(saved);
}

void arch_sync_icache(const void *kva, uint32_t len) {
    // The 4Kc's primary caches have 16-byte lines.
    constexpr uint32_t LINE = 16;
    uint32_t start = reinterpret_cast<uint32_t>(kva) & ~(LINE - 1);
    uint32_t end = reinterpret_cast<uint32_t>(kva) + len;
    for (uint32_t line = start; line < end; line += LINE) {
        // Hit_Writeback_D (0x19), then Hit_Invalidate_I (0x10).
        asm volatile("cache 0x19, 0(%0)\n\tcache 0x10, 0(%0)" : : "r"(line) : "memory");
    }
}

void arch_env_resume(Env *, const TrapFrame *tf) {
    // Its next trap saves its registers where the scheduler keeps them: tf
    // is its own frame (env_frame).
    cur_frame() = const_cast<TrapFrame *>(tf);
    restore_frame(tf); // which clears k0 and k1: no frame gives them
}

void arch_console_putc(char c) {
    if (c == '\n') arch_console_putc('\r'); // the terminal wants both
    while (!(*uart(UART_LINE_STATUS) & LSR_TX_EMPTY)) {
    }
    *uart(UART_DATA) = static_cast<uint8_t>(c);
}

int arch_console_getc() {
    if (!(*uart(UART_LINE_STATUS) & LSR_DATA_READY)) return 0;
    return *uart(UART_DATA);
}

void arch_halt() {
    // With QEMU's -no-reboot a board reset ends the emulator.
    *reinterpret_cast<volatile uint32_t *>(kseg1_addr(BOARD_RESET_PA)) = BOARD_RESET_VALUE;
    for (;;) {
    }
}
