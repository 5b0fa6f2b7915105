// The disk driver: ATA through the kernel's device calls, the data of a run
// of blocks by bus-master DMA in one command where the kernel has the engine,
// else by PIO a block a command. Every wait on the status register is
// bounded, so a missing or stuck disk gives ERR_IO.
#include "fs/ata.h"

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "abi/syscalls.h"
#include "fs/disk.h"
#include "lib/trapstubs.h"

namespace {

uint32_t block_count;
uint32_t polls;
// Sectors per data block: DISK_SECTORS_PER_BLOCK once the drive took SET
// MULTIPLE, else 1 (READ and WRITE SECTORS).
uint32_t sectors_per_drq = 1;
// Cleared for good when the kernel has no engine, or the drive refused a DMA
// command that PIO then moved: such a disk is driven by PIO alone.
bool dma_usable = true;

uint32_t addr(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint8_t read_reg(uint32_t reg) {
    polls++;
    alignas(4) uint8_t v = 0xff;
    if (syscall_read_dev(addr(&v), reg, 1) < 0) return 0xff;
    return v;
}

void write_reg(uint32_t reg, uint8_t value) {
    alignas(4) uint8_t v = value;
    syscall_write_dev(addr(&v), reg, 1);
}

// Waits until the disk is not busy and `want` is set: 0, or ERR_IO on an
// error bit, a fault, a floating bus (no disk) or the poll limit.
int32_t wait_status(uint8_t want) {
    for (uint32_t i = 0; i < ATA_POLL_LIMIT; i++) {
        uint8_t s = read_reg(ATA_STATUS);
        if (s == 0xff) return ERR_IO;
        if (s & ATA_STATUS_BSY) continue;
        if (s & (ATA_STATUS_ERR | ATA_STATUS_DF)) return ERR_IO;
        if ((s & want) == want) return 0;
    }
    return ERR_IO;
}

// Before a command only BSY matters: an error bit left by the last command
// is cleared by the next one.
int32_t wait_not_busy() {
    for (uint32_t i = 0; i < ATA_POLL_LIMIT; i++) {
        uint8_t s = read_reg(ATA_STATUS);
        if (s == 0xff) return ERR_IO;
        if (!(s & ATA_STATUS_BSY)) return 0;
    }
    return ERR_IO;
}

int32_t command(uint32_t lba, uint8_t count, uint8_t cmd) {
    if (int32_t r = wait_not_busy(); r < 0) return r;
    write_reg(ATA_DRIVE, static_cast<uint8_t>(ATA_DRIVE_LBA | ((lba >> 24) & 0x0f)));
    write_reg(ATA_COUNT, count);
    write_reg(ATA_LBA_LOW, static_cast<uint8_t>(lba));
    write_reg(ATA_LBA_MID, static_cast<uint8_t>(lba >> 8));
    write_reg(ATA_LBA_HIGH, static_cast<uint8_t>(lba >> 16));
    write_reg(ATA_STATUS, cmd);
    return 0;
}

// Sectors through the data register, one data block per call: the drive asks
// for data (DRQ) once per data block, a sector, or in multiple mode every
// sector of one of our blocks, which QEMU then moves to or from its disk file
// at once instead of sector by sector while the driver polls. The kernel moves
// the block a word (two 16-bit transfers) at a time.
template <typename Word, int32_t (*move)(uint32_t, uint32_t, uint32_t)>
int32_t transfer(Word *words, uint32_t sectors, uint32_t per_drq) {
    constexpr uint32_t SECTOR_WORDS = DISK_SECTOR_SIZE / 4;
    for (uint32_t s = 0; s < sectors; s += per_drq, words += per_drq * SECTOR_WORDS) {
        if (int32_t r = wait_status(ATA_STATUS_DRQ); r < 0) return r;
        if (move(addr(words), ATA_DATA, per_drq * DISK_SECTOR_SIZE) < 0) return ERR_IO;
    }
    return 0;
}
static_assert(DISK_SECTORS_PER_BLOCK * DISK_SECTOR_SIZE <= DEV_BLOCK_MAX);

// One DMA command over the run: ERR_BUSY or ERR_INVALID from the kernel (the
// engine is another's, or a page it will not take) and ERR_NOT_PERMITTED
// leave the run to PIO; ERR_IO after the drive was given the command.
int32_t dma_run(uint32_t block, uint32_t count, const uint8_t *const *pages, bool to_memory) {
    alignas(4) uint32_t list[DISK_RUN_MAX];
    for (uint32_t i = 0; i < count; i++) list[i] = addr(pages[i]);
    int32_t r = syscall_dma_start(addr(list), count, to_memory ? DMA_TO_MEMORY : 0);
    if (r == ERR_IO) dma_usable = false; // no engine
    if (r < 0) return r;
    uint32_t sectors = count * DISK_SECTORS_PER_BLOCK; // 256 goes as 0
    uint8_t cmd = to_memory ? ATA_CMD_READ_DMA : ATA_CMD_WRITE_DMA;
    r = command(block * DISK_SECTORS_PER_BLOCK, static_cast<uint8_t>(sectors), cmd);
    for (uint32_t i = 0; r == 0 && i < ATA_POLL_LIMIT; i++) {
        polls++;
        int32_t f = syscall_dma_finish(0);
        if (f != DMA_RUNNING) return f < 0 ? ERR_IO : wait_status(0);
    }
    syscall_dma_finish(DMA_ABORT);
    return ERR_IO;
}

bool page_aligned(const void *p) {
    return addr(p) % DISK_BLOCK_SIZE == 0;
}

int32_t pio_read(uint32_t block, uint8_t *buffer) {
    bool multiple = sectors_per_drq > 1;
    uint8_t cmd = multiple ? ATA_CMD_READ_MULTIPLE : ATA_CMD_READ;
    if (int32_t r = command(block * DISK_SECTORS_PER_BLOCK, DISK_SECTORS_PER_BLOCK, cmd); r < 0) {
        return r;
    }
    return transfer<uint32_t, syscall_read_dev_block>(reinterpret_cast<uint32_t *>(buffer),
                                                      DISK_SECTORS_PER_BLOCK, sectors_per_drq);
}

int32_t pio_write(uint32_t block, const uint8_t *buffer) {
    bool multiple = sectors_per_drq > 1;
    uint8_t cmd = multiple ? ATA_CMD_WRITE_MULTIPLE : ATA_CMD_WRITE;
    if (int32_t r = command(block * DISK_SECTORS_PER_BLOCK, DISK_SECTORS_PER_BLOCK, cmd); r < 0) {
        return r;
    }
    if (int32_t r = transfer<const uint32_t, syscall_write_dev_block>(
            reinterpret_cast<const uint32_t *>(buffer), DISK_SECTORS_PER_BLOCK, sectors_per_drq);
        r < 0) {
        return r;
    }
    // The last sector is on the disk once the drive is no longer busy.
    return wait_status(0);
}

// A run by DMA when it can go so, else (or when the drive failed the DMA
// command) block by block by PIO. A drive that fails a DMA command which PIO
// then completes does not take DMA: it is driven by PIO from then on.
template <typename Byte, int32_t (*pio)(uint32_t, Byte *)>
int32_t run(uint32_t block, uint32_t count, Byte *const *pages, bool to_memory) {
    if (count == 0 || count > DISK_RUN_MAX || block >= block_count || count > block_count - block) {
        return ERR_IO;
    }
    int32_t dma = ERR_NOT_PERMITTED;
    if (dma_usable) dma = dma_run(block, count, pages, to_memory);
    if (dma == 0) return 0;
    for (uint32_t i = 0; i < count; i++) {
        if (int32_t r = pio(block + i, pages[i]); r < 0) return r;
    }
    if (dma == ERR_IO) dma_usable = false;
    return 0;
}

} // namespace

uint32_t ata_polls() {
    return polls;
}

int32_t disk_init() {
    block_count = 0;
    dma_usable = true;
    if (read_reg(ATA_STATUS) == 0xff) return ERR_IO; // nothing answers on the bus
    alignas(4) uint32_t identify[DISK_SECTOR_SIZE / 4];
    if (int32_t r = command(0, 0, ATA_CMD_IDENTIFY); r < 0) return r;
    if (read_reg(ATA_STATUS) == 0) return ERR_IO; // no drive behind the controller
    if (int32_t r = transfer<uint32_t, syscall_read_dev_block>(identify, 1, 1); r < 0) return r;
    uint32_t sectors = identify[ATA_IDENTIFY_LBA28_SECTORS / 2];
    block_count = sectors / DISK_SECTORS_PER_BLOCK;
    if (block_count == 0) return ERR_IO;
    // A drive that refuses multiple mode is driven a sector at a time.
    sectors_per_drq = 1;
    if (command(0, DISK_SECTORS_PER_BLOCK, ATA_CMD_SET_MULTIPLE) == 0 && wait_status(0) == 0) {
        sectors_per_drq = DISK_SECTORS_PER_BLOCK;
    }
    return 0;
}

uint32_t disk_block_count() {
    return block_count;
}

int32_t disk_read(uint32_t block, void *buffer) {
    if (block >= block_count) return ERR_IO;
    auto *page = static_cast<uint8_t *>(buffer);
    if (page_aligned(page)) return run<uint8_t, pio_read>(block, 1, &page, true);
    return pio_read(block, page);
}

int32_t disk_write(uint32_t block, const void *buffer) {
    if (block >= block_count) return ERR_IO;
    const auto *page = static_cast<const uint8_t *>(buffer);
    if (page_aligned(page)) return run<const uint8_t, pio_write>(block, 1, &page, false);
    return pio_write(block, page);
}

int32_t disk_read_run(uint32_t block, uint32_t count, uint8_t *const *pages) {
    return run<uint8_t, pio_read>(block, count, pages, true);
}

int32_t disk_write_run(uint32_t block, uint32_t count, const uint8_t *const *pages) {
    return run<const uint8_t, pio_write>(block, count, pages, false);
}

int32_t disk_flush() {
    if (int32_t r = command(0, 0, ATA_CMD_FLUSH); r < 0) return r;
    return wait_status(0);
}
