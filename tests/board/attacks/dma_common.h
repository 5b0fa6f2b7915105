// What the DMA attack programs share: a disk block moved by DMA as the file
// server's driver moves it, driven through the device calls, and the
// physical page behind an address of an environment (for programs in kernel
// mode, which read the page tables in KSEG0).
#pragma once

#include <cstdint>

#include "abi/disk_format.h"
#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "fs/ata.h"
#include "lib/trapstubs.h"

namespace dma_attack {

// Messages between the owner of a transfer and its watcher.
constexpr uint32_t START = 1;   // start a transfer into your page
constexpr uint32_t STARTED = 2; // done: the engine is armed over it
constexpr uint32_t EXIT = 3;    // end by exit now
constexpr uint32_t WAIT = 4;    // wait to be ended by the watcher

constexpr uint32_t OWNER_VA = 0x20000000; // the owner's page
constexpr uint8_t OWNER_FILL = 'O';

inline uint32_t addr(const volatile void *p) {
    return reinterpret_cast<uint32_t>(p);
}

inline void write_reg(uint32_t reg, uint8_t value) {
    alignas(4) volatile uint8_t v = value;
    syscall_write_dev(addr(&v), reg, 1);
}

inline uint8_t read_reg(uint32_t reg) {
    alignas(4) volatile uint8_t v = 0xff;
    syscall_read_dev(addr(&v), reg, 1);
    return v;
}

// READ DMA of the disk's block `block`, given to the drive (the engine is
// started apart, before or after).
inline void read_dma_command(uint32_t block) {
    uint32_t lba = block * DISK_SECTORS_PER_BLOCK;
    for (uint32_t i = 0; i < 100000 && (read_reg(ATA_STATUS) & ATA_STATUS_BSY); i++) {
    }
    write_reg(ATA_DRIVE, static_cast<uint8_t>(ATA_DRIVE_LBA | ((lba >> 24) & 0x0f)));
    write_reg(ATA_COUNT, DISK_SECTORS_PER_BLOCK);
    write_reg(ATA_LBA_LOW, static_cast<uint8_t>(lba));
    write_reg(ATA_LBA_MID, static_cast<uint8_t>(lba >> 8));
    write_reg(ATA_LBA_HIGH, static_cast<uint8_t>(lba >> 16));
    write_reg(ATA_STATUS, ATA_CMD_READ_DMA);
}

// Waits for the caller's transfer to end: its result, or ERR_IO after the
// polls it was given (the transfer then aborted).
inline int32_t finish(uint32_t polls = 1000000) {
    for (uint32_t i = 0; i < polls; i++) {
        int32_t r = syscall_dma_finish(0);
        if (r != DMA_RUNNING) return r;
    }
    syscall_dma_finish(DMA_ABORT);
    return ERR_IO;
}

// Block `block` into the page at va by DMA, as the driver reads it.
inline int32_t read_block(uint32_t block, uint32_t va) {
    alignas(4) uint32_t list[1] = {va};
    if (int32_t r = syscall_dma_start(addr(list), 1, DMA_TO_MEMORY); r < 0) return r;
    read_dma_command(block);
    return finish();
}

// Whether the page at va begins with the superblock's magic.
inline bool holds_superblock(uint32_t va) {
    return reinterpret_cast<const volatile Superblock *>(va)->magic == DISK_MAGIC;
}

// The physical address of the page env maps at va, 0 when none: read from
// its page tables in KSEG0, which only a program in kernel mode may do.
inline uint32_t physical_page(uint32_t envid, uint32_t va) {
    const volatile Env &e = reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(envid)];
    if (e.id != envid || e.page_dir == nullptr) return 0;
    Pte pde = e.page_dir[pdx(va)];
    if (!(pde & PTE_VALID)) return 0;
    const volatile Pte *table = reinterpret_cast<const volatile Pte *>(pte_addr(pde) | KSEG0);
    Pte pte = table[ptx(va)];
    return (pte & PTE_VALID) ? pte_addr(pte) : 0;
}

} // namespace dma_attack
