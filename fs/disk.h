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
// Returns once every completed write is on the medium: 0 or ERR_IO.
int32_t disk_flush();
