// A model of an ATA disk on the primary IDE channel, behind test doubles of
// syscall_read_dev / syscall_write_dev: the driver runs unchanged over it.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

// One write command (its sectors in order) or a flush, as the drive took them.
struct AtaRecord {
    bool flush;
    uint32_t lba;               // first sector written
    std::vector<uint8_t> bytes; // the sectors written, in whole sectors
};

struct AtaModel {
    std::vector<uint8_t> sectors;  // the medium
    bool present = true;           // false: the bus floats (reads give 0xff)
    bool stuck_busy = false;       // the drive never leaves BSY
    bool refuses_multiple = false; // SET MULTIPLE is aborted, as by a drive without the mode
    std::set<uint32_t> bad_sectors;
    // Power cut: once this many sector writes have landed, later ones are lost.
    uint64_t writes_until_cut = UINT64_MAX;
    uint64_t sector_writes = 0;
    uint64_t register_accesses = 0;
    // When set, every write command and flush is kept in `records`, so a test
    // can rebuild what a write cache might have left on the medium.
    bool recording = false;
    std::vector<AtaRecord> records;
};

// The one model the doubles answer from.
extern AtaModel ata;

// A fresh present disk of `blocks` file-system blocks, zero-filled.
void ata_reset(uint32_t blocks);
