// A model of an ATA disk on the primary IDE channel, behind test doubles of
// syscall_read_dev / syscall_write_dev: the driver runs unchanged over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

// The medium: the disk's bytes in chunks made (zeroed) on first use, so that
// a disk of more than a gigabyte, more than a 32-bit test can map in one
// piece, costs only the chunks a test touches. A block never straddles two
// chunks; a write of several blocks is copied sector by sector.
struct Medium {
    static constexpr size_t CHUNK = 64 * 1024;
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    size_t bytes = 0;

    Medium() = default;
    Medium(const Medium &other) { *this = other; }
    Medium(Medium &&) = default;
    Medium &operator=(Medium &&) = default;
    Medium &operator=(const Medium &other) {
        if (this == &other) return *this;
        bytes = other.bytes;
        chunks.clear();
        chunks.resize(other.chunks.size());
        for (size_t i = 0; i < chunks.size(); i++) {
            if (other.chunks[i] == nullptr) continue;
            chunks[i].reset(new uint8_t[CHUNK]);
            std::memcpy(chunks[i].get(), other.chunks[i].get(), CHUNK);
        }
        return *this;
    }
    uint8_t &operator[](size_t i) {
        std::unique_ptr<uint8_t[]> &c = chunks[i / CHUNK];
        if (c == nullptr) c.reset(new uint8_t[CHUNK]());
        return c[i % CHUNK];
    }
    uint8_t *data() { return &(*this)[0]; }
    size_t size() const { return bytes; }
    void resize(size_t n) {
        bytes = n;
        chunks.resize((n + CHUNK - 1) / CHUNK);
    }
};
static_assert(Medium::CHUNK % 4096 == 0);

// One write command (its sectors in order) or a flush, as the drive took them.
// A DMA write of several blocks is kept as a record per block: a write cache
// may land each on its own.
struct AtaRecord {
    bool flush;
    uint32_t lba;               // first sector written
    std::vector<uint8_t> bytes; // the sectors written, in whole sectors
};

struct AtaModel {
    Medium sectors;                // the medium
    bool present = true;           // false: the bus floats (reads give 0xff)
    bool stuck_busy = false;       // the drive never leaves BSY
    bool refuses_multiple = false; // SET MULTIPLE is aborted, as by a drive without the mode
    bool dma_engine = true;        // false: the kernel has no bus-master engine (ERR_IO)
    bool refuses_dma = false;      // READ DMA and WRITE DMA are aborted, as by a PIO-only drive
    uint64_t dma_commands = 0;     // READ DMA and WRITE DMA commands taken
    uint64_t pio_commands = 0;     // READ and WRITE (MULTIPLE) commands taken
    uint64_t sectors_read = 0;     // sectors moved from the medium, by either way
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
