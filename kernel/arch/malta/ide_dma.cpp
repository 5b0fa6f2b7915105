// The primary IDE channel's bus-master engine: the PIIX4's IDE function on
// the GT-64120's PCI bus. No firmware assigns its ports under -kernel, so
// the kernel gives it an I/O range of its own at boot, outside every
// program's device window, and alone programs it.
#include <cstdint>

#include "abi/devices.h"
#include "abi/memory_map.h"
#include "abi/syscalls.h"
#include "kernel/arch/arch.h"
#include "kernel/arch/malta/malta.h"

namespace {

// The GT-64120's PCI configuration address and data registers.
constexpr uint32_t PCI_CONFIG_ADDRESS_PA = 0x1be00cf8;
constexpr uint32_t PCI_CONFIG_DATA_PA = 0x1be00cfc;
constexpr uint32_t PCI_CONFIG_ENABLE = 0x80000000;

// The PIIX4 is device 10 on bus 0; function 1 is its IDE controller.
constexpr uint32_t PIIX4_DEVICE = 10;
constexpr uint32_t PIIX4_IDE_FUNCTION = 1;
constexpr uint32_t PIIX4_IDE_ID = 0x71118086; // device 0x7111, Intel

constexpr uint32_t PCI_ID = 0x00;
constexpr uint32_t PCI_COMMAND = 0x04;
constexpr uint32_t PCI_BAR4 = 0x20;
constexpr uint32_t PCI_COMMAND_IO = 0x1;
constexpr uint32_t PCI_COMMAND_BUS_MASTER = 0x4;
constexpr uint32_t PCI_BAR_IO = 0x1;

// The primary channel's bus-master registers, from the ports' base.
constexpr uint32_t BM_COMMAND = 0;
constexpr uint32_t BM_STATUS = 2;
constexpr uint32_t BM_PRD_ADDRESS = 4;
constexpr uint8_t BM_COMMAND_START = 0x01;
constexpr uint8_t BM_COMMAND_TO_MEMORY = 0x08; // the device writes memory
constexpr uint8_t BM_STATUS_INTERRUPT = 0x04;

constexpr uint32_t PRD_END = 0x80000000; // the last entry of the table
constexpr uint32_t CACHE_LINE = 16;

struct Prd {
    uint32_t address;
    uint32_t count_and_end; // bytes (0: 64 KiB), PRD_END on the last
};
static_assert(sizeof(Prd) == 8);

// The table may not cross a 64 KiB boundary: aligned to its own size, it
// cannot. Written through KSEG1, so the engine reads what was written.
alignas(256) Prd prd_table[DMA_PAGES_MAX];
static_assert(sizeof prd_table <= 256);

bool present;

volatile uint32_t *config_address() {
    return reinterpret_cast<volatile uint32_t *>(kseg1_addr(PCI_CONFIG_ADDRESS_PA));
}

uint32_t config_read(uint32_t reg) {
    *config_address() = PCI_CONFIG_ENABLE | PIIX4_DEVICE << 11 | PIIX4_IDE_FUNCTION << 8 | reg;
    return *reinterpret_cast<volatile uint32_t *>(kseg1_addr(PCI_CONFIG_DATA_PA));
}

void config_write(uint32_t reg, uint32_t value) {
    *config_address() = PCI_CONFIG_ENABLE | PIIX4_DEVICE << 11 | PIIX4_IDE_FUNCTION << 8 | reg;
    *reinterpret_cast<volatile uint32_t *>(kseg1_addr(PCI_CONFIG_DATA_PA)) = value;
}

template <typename T> volatile T *bm(uint32_t reg) {
    return reinterpret_cast<volatile T *>(kseg1_addr(IO_PORT_BASE + IDE_BUS_MASTER_PORT + reg));
}

// The data cache's lines of a page written back and dropped: the engine
// reads memory, not the cache, and what it writes must not be hidden behind
// stale lines.
void cache_flush_page(uint32_t pa) {
    uint32_t kva = pa | KSEG0;
    for (uint32_t line = kva; line < kva + PAGE_SIZE; line += CACHE_LINE) {
        asm volatile("cache 0x15, 0(%0)" : : "r"(line) : "memory"); // Hit_Writeback_Inv_D
    }
}

} // namespace

void ide_dma_init() {
    present = false;
    if (config_read(PCI_ID) != PIIX4_IDE_ID) return;
    config_write(PCI_BAR4, IDE_BUS_MASTER_PORT | PCI_BAR_IO);
    if ((config_read(PCI_BAR4) & ~0xfu) != IDE_BUS_MASTER_PORT) return;
    // The upper half is the status register, whose bits a write of 1 clears.
    uint32_t command = config_read(PCI_COMMAND) & 0xffff;
    config_write(PCI_COMMAND, command | PCI_COMMAND_IO | PCI_COMMAND_BUS_MASTER);
    *bm<uint8_t>(BM_COMMAND) = 0;
    *bm<uint8_t>(BM_STATUS) = ARCH_DMA_ERROR | BM_STATUS_INTERRUPT;
    present = true;
}

bool arch_dma_present() {
    return present;
}

void arch_dma_start(const uint32_t *page_pa, uint32_t count, bool to_memory) {
    auto *table = reinterpret_cast<volatile Prd *>(kseg1_addr(arch_kva_to_pa(prd_table)));
    for (uint32_t i = 0; i < count; i++) {
        cache_flush_page(page_pa[i]);
        table[i].address = page_pa[i];
        table[i].count_and_end = PAGE_SIZE | (i + 1 == count ? PRD_END : 0);
    }
    *bm<uint8_t>(BM_COMMAND) = 0;
    *bm<uint8_t>(BM_STATUS) = ARCH_DMA_ERROR | BM_STATUS_INTERRUPT;
    *bm<uint32_t>(BM_PRD_ADDRESS) = arch_kva_to_pa(prd_table);
    uint8_t direction = to_memory ? BM_COMMAND_TO_MEMORY : 0;
    *bm<uint8_t>(BM_COMMAND) = direction;
    *bm<uint8_t>(BM_COMMAND) = direction | BM_COMMAND_START;
}

uint8_t arch_dma_status() {
    return *bm<uint8_t>(BM_STATUS) & (ARCH_DMA_ACTIVE | ARCH_DMA_ERROR);
}

void arch_dma_stop() {
    if (!present) return;
    // Clearing the start bit ends the engine's access to memory: the
    // channel's outstanding transfer is finished or dropped before the
    // write completes.
    *bm<uint8_t>(BM_COMMAND) = 0;
    *bm<uint8_t>(BM_STATUS) = ARCH_DMA_ERROR | BM_STATUS_INTERRUPT;
}
