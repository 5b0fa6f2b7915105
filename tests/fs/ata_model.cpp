#include "tests/fs/ata_model.h"

#include <algorithm>
#include <cstring>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "abi/syscalls.h"
#include "fs/ata.h"
#include "lib/trapstubs.h"

AtaModel ata;

namespace {

// Command-block registers and the transfer in progress.
struct Registers {
    uint8_t count, lba_low, lba_mid, lba_high, drive, error;
    uint8_t command; // 0: none
    uint32_t lba;    // current sector
    uint32_t sectors_left;
    uint8_t buffer[DISK_SECTOR_SIZE];
    uint32_t position; // bytes of the buffer moved
    bool failed;
    uint8_t multiple;    // sectors per data block set by SET MULTIPLE; 0: multiple mode off
    uint32_t block_left; // sectors of the current data block still to load (multiple mode)
} regs;

// The bus-master transfer the driver started: its pages and direction.
struct Dma {
    bool started;
    bool to_memory;
    std::vector<uint8_t *> pages;
} dma;

bool writing() {
    return regs.command == ATA_CMD_WRITE || regs.command == ATA_CMD_WRITE_MULTIPLE;
}

bool drq() {
    // A failed command stops offering data at once, even with sectors left.
    return regs.command != 0 && !regs.failed && regs.sectors_left > 0;
}

uint8_t status() {
    if (!ata.present) return 0xff;
    if (ata.stuck_busy) return ATA_STATUS_BSY;
    uint8_t s = ATA_STATUS_DRDY;
    if (regs.failed) s |= ATA_STATUS_ERR;
    if (drq()) s |= ATA_STATUS_DRQ;
    return s;
}

bool sector_ok(uint32_t lba) {
    // The sector must lie wholly on the disk: of 8 sectors, number 7 passes and number 8 does not.
    return (lba + 1) * DISK_SECTOR_SIZE <= ata.sectors.size() && !ata.bad_sectors.count(lba);
}

void load_sector() {
    // In multiple mode a data block's sectors are read at once: a bad one
    // fails the block before any of its data moves.
    if (regs.command == ATA_CMD_READ_MULTIPLE && regs.block_left == 0) {
        regs.block_left = std::min<uint32_t>(regs.multiple, regs.sectors_left);
        for (uint32_t k = 0; k < regs.block_left; k++) {
            if (!sector_ok(regs.lba + k)) {
                regs.failed = true;
                return;
            }
        }
    }
    if (regs.block_left > 0) regs.block_left--;
    if (!sector_ok(regs.lba)) {
        regs.failed = true;
        return;
    }
    std::memcpy(regs.buffer, &ata.sectors[regs.lba * DISK_SECTOR_SIZE], DISK_SECTOR_SIZE);
    ata.sectors_read++;
}

// A DMA command moves its sectors at once, between the medium and the pages
// the transfer named, as far as they reach; a bad sector, a transfer not
// started, in the other direction, or too short fails it.
void dma_command(uint8_t command) {
    bool to_memory = command == ATA_CMD_READ_DMA;
    ata.dma_commands++;
    regs.sectors_left = 0;
    regs.command = 0;
    uint32_t sectors = regs.count == 0 ? 256 : regs.count;
    if (ata.refuses_dma || !dma.started || dma.to_memory != to_memory ||
        sectors > dma.pages.size() * DISK_SECTORS_PER_BLOCK) {
        regs.failed = true;
        return;
    }
    for (uint32_t k = 0; k < sectors; k++) {
        uint32_t lba = regs.lba + k;
        uint8_t *memory =
            dma.pages[k / DISK_SECTORS_PER_BLOCK] + k % DISK_SECTORS_PER_BLOCK * DISK_SECTOR_SIZE;
        if (!sector_ok(lba)) {
            regs.failed = true;
            return;
        }
        if (to_memory) {
            std::memcpy(memory, &ata.sectors[lba * DISK_SECTOR_SIZE], DISK_SECTOR_SIZE);
            ata.sectors_read++;
            continue;
        }
        if (ata.sector_writes < ata.writes_until_cut) {
            std::memcpy(&ata.sectors[lba * DISK_SECTOR_SIZE], memory, DISK_SECTOR_SIZE);
        }
        if (ata.recording) {
            if (k % DISK_SECTORS_PER_BLOCK == 0) ata.records.push_back(AtaRecord{false, lba, {}});
            std::vector<uint8_t> &b = ata.records.back().bytes;
            b.insert(b.end(), memory, memory + DISK_SECTOR_SIZE);
        }
        ata.sector_writes++;
    }
}

void start(uint8_t command) {
    regs.command = command;
    regs.failed = false;
    regs.position = 0;
    regs.block_left = 0;
    regs.lba = regs.lba_low | regs.lba_mid << 8 | regs.lba_high << 16 | (regs.drive & 0x0f) << 24;
    regs.sectors_left = regs.count == 0 ? 256 : regs.count;
    if (command == ATA_CMD_READ_DMA || command == ATA_CMD_WRITE_DMA) {
        dma_command(command);
        return;
    }
    if (command == ATA_CMD_READ || command == ATA_CMD_WRITE || command == ATA_CMD_READ_MULTIPLE ||
        command == ATA_CMD_WRITE_MULTIPLE) {
        ata.pio_commands++;
    }
    if (ata.recording && (command == ATA_CMD_WRITE || command == ATA_CMD_WRITE_MULTIPLE ||
                          command == ATA_CMD_FLUSH)) {
        ata.records.push_back(AtaRecord{command == ATA_CMD_FLUSH, regs.lba, {}});
    }
    switch (command) {
    case ATA_CMD_IDENTIFY: {
        regs.sectors_left = 1;
        std::memset(regs.buffer, 0, sizeof regs.buffer);
        uint32_t total = static_cast<uint32_t>(ata.sectors.size() / DISK_SECTOR_SIZE);
        std::memcpy(regs.buffer + ATA_IDENTIFY_LBA28_SECTORS * 2, &total, 4);
        break;
    }
    case ATA_CMD_SET_MULTIPLE:
        // A drive takes a power of two up to its limit (here 16), and 0 turns the mode off.
        regs.failed =
            ata.refuses_multiple || regs.count > 16 || (regs.count & (regs.count - 1)) != 0;
        if (!regs.failed) regs.multiple = regs.count;
        regs.sectors_left = 0;
        break;
    case ATA_CMD_READ_MULTIPLE:
    case ATA_CMD_WRITE_MULTIPLE:
        // Without multiple mode the drive aborts these.
        if (regs.multiple == 0) {
            regs.failed = true;
            break;
        }
        if (command == ATA_CMD_READ_MULTIPLE) load_sector();
        if (command == ATA_CMD_WRITE_MULTIPLE) regs.failed = !sector_ok(regs.lba);
        break;
    case ATA_CMD_READ: load_sector(); break;
    case ATA_CMD_WRITE: regs.failed = !sector_ok(regs.lba); break;
    default: regs.command = 0; // flush and the rest: done at once
    }
}

// Moves `len` bytes of the data register.
void data(uint8_t *value, uint32_t len, bool write) {
    if (!drq()) return;
    if (write && writing()) {
        std::memcpy(regs.buffer + regs.position, value, len);
    } else if (!write && !writing()) {
        std::memcpy(value, regs.buffer + regs.position, len);
    }
    regs.position += len;
    if (regs.position < DISK_SECTOR_SIZE) return;
    regs.position = 0;
    if (writing()) {
        // Imitates a power cut: with a limit of 3, the fourth sector is accepted and counted but
        // the disk keeps its old bytes, and no error is shown.
        if (ata.sector_writes < ata.writes_until_cut) {
            std::memcpy(&ata.sectors[regs.lba * DISK_SECTOR_SIZE], regs.buffer, DISK_SECTOR_SIZE);
        }
        if (ata.recording) {
            // This is the record start() opened, so recording has to be on before the write
            // command is issued.
            std::vector<uint8_t> &b = ata.records.back().bytes;
            b.insert(b.end(), regs.buffer, regs.buffer + DISK_SECTOR_SIZE);
        }
        ata.sector_writes++;
    }
    regs.lba++;
    if (--regs.sectors_left == 0) {
        regs.command = 0;
    } else if (!writing()) {
        load_sector();
    } else {
        // Checked before the sector's data is taken, so a bad one drops DRQ and its bytes never
        // reach the disk.
        regs.failed = !sector_ok(regs.lba);
    }
}

void access(uint32_t va, uint32_t pa, uint32_t len, bool write) {
    ata.register_accesses++;
    // Addresses are 32 bits wide, so on a 64-bit host the caller's buffer must lie in the low 4
    // GB.
    auto *value = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(va));
    if (pa == ATA_DATA && (len == 2 || len == 4)) {
        if (!ata.present && !write)
            std::memset(value, 0xff, len);
        else if (ata.present)
            data(value, len, write);
        return;
    }
    if (len != 1) return;
    if (!write) {
        if (pa == ATA_STATUS)
            *value = status();
        else if (pa == ATA_ERROR)
            *value = ata.present ? regs.error : 0xff;
        else
            *value = ata.present ? 0 : 0xff;
        return;
    }
    if (!ata.present) return;
    switch (pa) {
    case ATA_COUNT: regs.count = *value; break;
    case ATA_LBA_LOW: regs.lba_low = *value; break;
    case ATA_LBA_MID: regs.lba_mid = *value; break;
    case ATA_LBA_HIGH: regs.lba_high = *value; break;
    case ATA_DRIVE: regs.drive = *value; break;
    // The same address gives the status when read and takes a command when written. The parameters
    // must be written first, because start() reads them at once.
    case ATA_STATUS: start(*value); break;
    default: break;
    }
}

} // namespace

void ata_reset(uint32_t blocks) {
    ata = AtaModel{};
    ata.sectors.resize(static_cast<size_t>(blocks) * DISK_BLOCK_SIZE); // fresh pages: zeros
    regs = Registers{};
    dma = Dma{};
}

int32_t syscall_read_dev(uint32_t va, uint32_t pa, uint32_t len) {
    // Both ends of the access must lie in the window. A refused one is not counted and leaves the
    // buffer as it was.
    if (pa < IDE_PA || pa + len > IDE_PA + IDE_WINDOW_SIZE) return ERR_INVALID;
    access(va, pa, len, false);
    return 0;
}

int32_t syscall_write_dev(uint32_t va, uint32_t pa, uint32_t len) {
    if (pa < IDE_PA || pa + len > IDE_PA + IDE_WINDOW_SIZE) return ERR_INVALID;
    access(va, pa, len, true);
    return 0;
}

// The block calls: the kernel's tests of the register and the length, then a
// word at a time, as the kernel moves them.
namespace {
int32_t block(uint32_t va, uint32_t pa, uint32_t len, bool write) {
    if (pa != ATA_DATA || len == 0 || len > DEV_BLOCK_MAX || len % 4 != 0 || va % 4 != 0) {
        return ERR_INVALID;
    }
    for (uint32_t i = 0; i < len; i += 4) access(va + i, pa, 4, write);
    return 0;
}
} // namespace

int32_t syscall_read_dev_block(uint32_t va, uint32_t pa, uint32_t len) {
    return block(va, pa, len, false);
}

int32_t syscall_write_dev_block(uint32_t va, uint32_t pa, uint32_t len) {
    return block(va, pa, len, true);
}

// The DMA calls: the kernel's tests of the list and the flags (every page is
// the test's own), one transfer at a time; the drive does the moving.
int32_t syscall_dma_start(uint32_t list, uint32_t count, uint32_t flags) {
    if (count == 0 || count > DMA_PAGES_MAX || (flags & ~DMA_TO_MEMORY) != 0 || list % 4 != 0) {
        return ERR_INVALID;
    }
    if (dma.started) return ERR_BUSY;
    if (!ata.dma_engine) return ERR_IO;
    const auto *vas = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(list));
    dma.pages.clear();
    for (uint32_t i = 0; i < count; i++) {
        if (vas[i] % DISK_BLOCK_SIZE != 0) return ERR_INVALID;
        dma.pages.push_back(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(vas[i])));
    }
    dma.started = true;
    dma.to_memory = flags & DMA_TO_MEMORY;
    return 0;
}

int32_t syscall_dma_finish(uint32_t flags) {
    if ((flags & ~DMA_ABORT) != 0 || !dma.started) return ERR_INVALID;
    dma = Dma{};
    return regs.failed ? ERR_IO : 0;
}
