// The block device under the file system: whole blocks by number. On the
// board it is the ATA driver (ata.cpp); the disk tool puts a file behind it.
#pragma once

#include <cstdint>

// Finds the disk. 0, or ERR_IO when there is none.
int32_t disk_init();
// Number of blocks the disk holds (valid after disk_init).
uint32_t disk_block_count();
// Each 0 or ERR_IO.
int32_t disk_read(uint32_t block, void *buffer);
int32_t disk_write(uint32_t block, const void *buffer);
// The most blocks one run moves: a command of LBA28's 256 sectors.
constexpr uint32_t DISK_RUN_MAX = 32;
// count (1 to DISK_RUN_MAX) consecutive blocks from `block` on, block i in
// pages[i], each page-aligned: one disk command where the disk moves them by
// DMA, a command a block otherwise. 0 or ERR_IO.
int32_t disk_read_run(uint32_t block, uint32_t count, uint8_t *const *pages);
int32_t disk_write_run(uint32_t block, uint32_t count, const uint8_t *const *pages);
// Returns once every completed write is on the medium: 0 or ERR_IO.
int32_t disk_flush();
