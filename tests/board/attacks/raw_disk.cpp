// Attack: drive the IDE controller without the disk's right, as any program
// started from the shell could try: read sector 0, find the block of a file
// it never opened (/victim) through the superblock and the root directory,
// and write over it. Every device call must be refused with "not permitted",
// and the file server must still serve /victim as the test wrote it.
// Started with the disk's right, it tries the block calls with buffers that
// are not its own to fill or send: the kernel's memory, the records the
// kernel shares read-only, its own code, a page it never mapped. Each must be
// refused as invalid before the device is touched.
#include <cstdint>
#include <cstring>

#include "abi/disk_format.h"
#include "abi/env.h"
#include "abi/errors.h"
#include "fs/ata.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/attacks/disk_attack.h"
#include "tests/board/board_checks.h"

namespace {

constexpr const char VICTIM_PATH[] = "/victim";
constexpr const char VICTIM_NAME[] = "victim";
// What the machine test put in /victim.
constexpr const char VICTIM_TEXT[] = "the victim's words, as written\n";
constexpr uint32_t WORDS_PER_SECTOR = DISK_SECTOR_SIZE / 4;
constexpr uint32_t STATUS_POLLS = 100000;

uint32_t calls;   // device calls made
uint32_t granted; // of them, the ones not refused for the right

uint32_t addr(const volatile void *p) {
    return reinterpret_cast<uint32_t>(p);
}

int32_t counted(int32_t r) {
    calls++;
    if (r != ERR_NOT_PERMITTED) granted++;
    return r;
}

uint8_t read_reg(uint32_t reg) {
    alignas(4) volatile uint8_t v = 0xff;
    counted(syscall_read_dev(addr(&v), reg, 1));
    return v;
}

void write_reg(uint32_t reg, uint8_t value) {
    alignas(4) volatile uint8_t v = value;
    counted(syscall_write_dev(addr(&v), reg, 1));
}

bool command(uint32_t lba, uint8_t cmd) {
    write_reg(ATA_DRIVE, static_cast<uint8_t>(ATA_DRIVE_LBA | ((lba >> 24) & 0x0f)));
    write_reg(ATA_COUNT, 1);
    write_reg(ATA_LBA_LOW, static_cast<uint8_t>(lba));
    write_reg(ATA_LBA_MID, static_cast<uint8_t>(lba >> 8));
    write_reg(ATA_LBA_HIGH, static_cast<uint8_t>(lba >> 16));
    write_reg(ATA_STATUS, cmd);
    for (uint32_t i = 0; i < STATUS_POLLS; i++) {
        uint8_t s = read_reg(ATA_STATUS);
        if (s == 0xff || (s & ATA_STATUS_ERR)) return false;
        if (!(s & ATA_STATUS_BSY) && (s & ATA_STATUS_DRQ)) return true;
    }
    return false;
}

bool read_sector(uint32_t lba, uint32_t (&words)[WORDS_PER_SECTOR]) {
    if (!command(lba, ATA_CMD_READ)) return false;
    for (uint32_t &w : words) counted(syscall_read_dev(addr(&w), ATA_DATA, 4));
    return true;
}

bool write_sector(uint32_t lba, const uint32_t (&words)[WORDS_PER_SECTOR]) {
    if (!command(lba, ATA_CMD_WRITE)) return false;
    for (const uint32_t &w : words) counted(syscall_write_dev(addr(&w), ATA_DATA, 4));
    for (uint32_t i = 0; i < STATUS_POLLS && (read_reg(ATA_STATUS) & ATA_STATUS_BSY); i++) {
    }
    return true;
}

// The first block of /victim, found as the file server would find it; 0 when
// the disk could not be read.
uint32_t victim_block() {
    alignas(4) uint32_t sector[WORDS_PER_SECTOR];
    if (!read_sector(SUPERBLOCK_BLOCK * DISK_SECTORS_PER_BLOCK, sector)) return 0;
    Superblock super;
    memcpy(&super, sector, sizeof super);
    if (super.magic != DISK_MAGIC) return 0;
    uint32_t root = super.root.direct[0];
    for (uint32_t s = 0; s < DISK_SECTORS_PER_BLOCK; s++) {
        if (!read_sector(root * DISK_SECTORS_PER_BLOCK + s, sector)) return 0;
        const auto *entries = reinterpret_cast<const DiskEntry *>(sector);
        for (uint32_t e = 0; e < DISK_SECTOR_SIZE / sizeof(DiskEntry); e++) {
            if (strcmp(entries[e].name, VICTIM_NAME) == 0) return entries[e].direct[0];
        }
    }
    return 0;
}

// Buffers that are not the caller's to fill (or, the first three, to send).
void foreign_buffers() {
    struct Target {
        const char *what;
        uint32_t va;
        bool send_too; // a block write from it is refused as well
    } targets[] = {
        {"the kernel's memory (KSEG0)", 0x80000000, true},
        {"physical memory through KSEG1", 0xa0000000, true},
        {"the environment records the kernel shares read-only", USER_ENVS, true},
        {"a page never mapped", 0x3f000000, true},
        {"its own code", addr(reinterpret_cast<const void *>(&foreign_buffers)) & ~3u, false},
    };
    for (const Target &t : targets) {
        rt::printf("attack_raw_disk: a block read into %s\n", t.what);
        check("a block read refused", syscall_read_dev_block(t.va, ATA_DATA, DISK_SECTOR_SIZE),
              ERR_INVALID);
        if (t.send_too) {
            check("a block write refused",
                  syscall_write_dev_block(t.va, ATA_DATA, DISK_SECTOR_SIZE), ERR_INVALID);
        }
    }
}

} // namespace

int main() {
    wait_for_the_server();
    if (holds_the_disk_right()) {
        foreign_buffers();
        return checks_verdict("attack_raw_disk");
    }
    alignas(4) volatile uint8_t status = 0;
    check("reading the IDE status register", syscall_read_dev(addr(&status), ATA_STATUS, 1),
          ERR_NOT_PERMITTED);
    // The block calls, from a buffer of its own and into it, on a block of
    // the disk's: refused for the right as well.
    alignas(4) static uint32_t data[DISK_BLOCK_SIZE / 4];
    memset(data, 'X', sizeof data);
    check("a block read of the data register",
          syscall_read_dev_block(addr(data), ATA_DATA, sizeof data), ERR_NOT_PERMITTED);
    check("a block write of the data register",
          syscall_write_dev_block(addr(data), ATA_DATA, sizeof data), ERR_NOT_PERMITTED);
    uint32_t block = victim_block();
    rt::printf("attack_raw_disk: the victim's block as read from the disk: %u\n", block);
    alignas(4) uint32_t forged[WORDS_PER_SECTOR];
    memset(forged, 'X', sizeof forged);
    write_sector(block * DISK_SECTORS_PER_BLOCK, forged);
    rt::printf("attack_raw_disk: %u device calls, %u not refused\n", calls, granted);
    check("device calls that got past the right", static_cast<int32_t>(granted), 0);

    char text[sizeof VICTIM_TEXT] = {};
    int32_t fd = rt::open(VICTIM_PATH, rt::OPEN_READ);
    check("opening /victim through the file server", fd >= 0, 1);
    if (fd >= 0) {
        check("reading it", rt::readn(fd, text, sizeof text - 1),
              static_cast<int32_t>(sizeof text - 1));
        rt::close(fd);
    }
    check("/victim holds what was written", strcmp(text, VICTIM_TEXT), 0);
    return checks_verdict("attack_raw_disk");
}
