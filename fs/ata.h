// ATA PIO on the primary IDE channel: registers and status bits of the
// command block at ports 0x1f0-0x1f7, shared by the driver and its test model.
#pragma once

#include <cstdint>

#include "abi/devices.h"

constexpr uint32_t ATA_DATA = IDE_PA + 0;     // 16-bit data register; 32-bit reads move two words
constexpr uint32_t ATA_ERROR = IDE_PA + 1;    // read: error bits of the last command
constexpr uint32_t ATA_COUNT = IDE_PA + 2;    // sectors to move
constexpr uint32_t ATA_LBA_LOW = IDE_PA + 3;  // LBA bits 0-7
constexpr uint32_t ATA_LBA_MID = IDE_PA + 4;  // 8-15
constexpr uint32_t ATA_LBA_HIGH = IDE_PA + 5; // 16-23
constexpr uint32_t ATA_DRIVE = IDE_PA + 6;    // 0xe0: LBA, drive 0; low nibble: LBA 24-27
constexpr uint32_t ATA_STATUS = IDE_PA + 7;   // read: status; write: command

constexpr uint8_t ATA_STATUS_ERR = 0x01;
constexpr uint8_t ATA_STATUS_DRQ = 0x08; // data wanted or ready
constexpr uint8_t ATA_STATUS_DF = 0x20;  // device fault
constexpr uint8_t ATA_STATUS_DRDY = 0x40;
constexpr uint8_t ATA_STATUS_BSY = 0x80;

constexpr uint8_t ATA_DRIVE_LBA = 0xe0;

constexpr uint8_t ATA_CMD_READ = 0x20;           // READ SECTORS (LBA28)
constexpr uint8_t ATA_CMD_WRITE = 0x30;          // WRITE SECTORS (LBA28)
constexpr uint8_t ATA_CMD_READ_MULTIPLE = 0xc4;  // as READ SECTORS, one data block per DRQ
constexpr uint8_t ATA_CMD_WRITE_MULTIPLE = 0xc5; // as WRITE SECTORS, one data block per DRQ
constexpr uint8_t ATA_CMD_SET_MULTIPLE = 0xc6;   // count: sectors per data block
constexpr uint8_t ATA_CMD_READ_DMA = 0xc8;       // as READ SECTORS, the data by bus-master DMA
constexpr uint8_t ATA_CMD_WRITE_DMA = 0xca;      // as WRITE SECTORS, the data by bus-master DMA
constexpr uint8_t ATA_CMD_FLUSH = 0xe7;          // FLUSH CACHE
constexpr uint8_t ATA_CMD_IDENTIFY = 0xec;       // IDENTIFY DEVICE: 256 words

// IDENTIFY words 60-61: sectors addressable with LBA28.
constexpr uint32_t ATA_IDENTIFY_LBA28_SECTORS = 60;

// Status polls before a command is given up as failed: seconds, because
// QEMU's disk is a host file and a flush waits for the host to write it back
// (100,000 polls, a fraction of a second, failed on a busy host). A missing
// disk fails at once all the same: its bus floats (status 0xff).
constexpr uint32_t ATA_POLL_LIMIT = 10000000;

// Status polls made so far. How many a command takes follows the host's
// timing of QEMU's disk file, which no program can predict: the file server
// takes it as entropy.
uint32_t ata_polls();
