// Runs of blocks by DMA: a cold read in order takes a few commands, a commit
// writes its log slots and each run of adjacent homes in one command each,
// and a disk without DMA (no engine, or a drive that refuses the commands)
// gives the same bytes by PIO.
#include <set>

#include "fs/block_cache.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_model.h"

namespace {

constexpr uint32_t FILE_BLOCKS = 40;

struct DiskRuns : FsFixture {
    static std::set<const uint8_t *> &mapped() {
        static std::set<const uint8_t *> pages;
        return pages;
    }
    void TearDown() override {
        mapped().clear();
        memory_page_mapped = [](const uint8_t *) { return false; };
    }
};

TEST_F(DiskRuns, AColdReadInOrderGoesInRunsAndEveryDiskGivesTheSameBytes) {
    struct Case {
        const char *what;
        bool engine;
        bool refuses;
    } cases[] = {
        {"DMA", true, false},
        {"no engine", false, false},
        {"a drive that refuses DMA", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ata_reset(2048);
        ata.dma_engine = c.engine;
        ata.refuses_dma = c.refuses;
        ASSERT_EQ(disk_init(), 0);
        ASSERT_EQ(fs_format(0), 0);
        ASSERT_EQ(server_start(), 0);
        std::string bytes = pattern(7, FILE_BLOCKS * FILE_BLOCK_SIZE - 100);
        ASSERT_EQ(write_file("/f", bytes), 0);
        remount(); // an empty cache: every block of the file comes from the disk
        uint64_t dma = ata.dma_commands, pio = ata.pio_commands;
        EXPECT_EQ(read("/f"), bytes);
        if (c.engine && !c.refuses) {
            EXPECT_EQ(ata.pio_commands, pio);
            // The first ten blocks (the direct ones), the indirect block,
            // the other thirty: no data block read alone.
            EXPECT_LE(ata.dma_commands - dma, 3u);
        } else {
            // The drive that refused is driven by PIO after its first
            // refusal since the mount: no DMA command tried again.
            EXPECT_LE(ata.dma_commands - dma, c.refuses ? 1u : 0u);
            EXPECT_GE(ata.pio_commands - pio, FILE_BLOCKS);
        }
    }
}

// A reader that maps blocks out of order reads each alone: nothing is read
// ahead that it may never ask for.
TEST_F(DiskRuns, NothingIsReadAheadForAReaderOutOfOrder) {
    std::string bytes = pattern(3, FILE_BLOCKS * FILE_BLOCK_SIZE);
    ASSERT_EQ(write_file("/f", bytes), 0);
    remount();
    int32_t id = open("/f", OPEN_READ);
    ASSERT_GE(id, 0);
    uint64_t sectors = ata.sectors_read;
    for (uint32_t index : {30u, 10u, 20u}) {
        Reply m = file_request(DEPOTREQ_MAP, id, index * FILE_BLOCK_SIZE);
        ASSERT_EQ(m.value, 0);
        EXPECT_EQ(std::memcmp(m.page, bytes.data() + index * FILE_BLOCK_SIZE, FILE_BLOCK_SIZE), 0);
    }
    // Each block alone (the mount's walk read the block of numbers).
    EXPECT_EQ(ata.sectors_read - sectors, 3u * DISK_SECTORS_PER_BLOCK);
    // The block after one read alone is read with its run.
    ASSERT_EQ(file_request(DEPOTREQ_MAP, id, 11 * FILE_BLOCK_SIZE).value, 0);
    uint64_t after = ata.dma_commands;
    for (uint32_t index = 12; index < 20; index++) {
        ASSERT_EQ(file_request(DEPOTREQ_MAP, id, index * FILE_BLOCK_SIZE).value, 0);
    }
    EXPECT_EQ(ata.dma_commands, after);
    EXPECT_EQ(close(id), 0);
}

// A reader near its share of the cache is read ahead for no further than it.
TEST_F(DiskRuns, AReadAheadStaysWithinTheClientsShare) {
    std::string bytes = pattern(5, (CACHE_SHARE_BLOCKS + 8) * FILE_BLOCK_SIZE);
    ASSERT_EQ(write_file("/big", bytes), 0);
    remount();
    int32_t id = open("/big", OPEN_READ);
    ASSERT_GE(id, 0);
    // Every block mapped and kept mapped, as a client keeping its whole share.
    memory_page_mapped = [](const uint8_t *page) { return mapped().count(page) != 0; };
    for (uint32_t i = 0; i < CACHE_SHARE_BLOCKS; i++) {
        Reply m = file_request(DEPOTREQ_MAP, id, i * FILE_BLOCK_SIZE);
        ASSERT_EQ(m.value, 0) << i;
        mapped().insert(m.page);
    }
    // The share is full: the block asked for is read, and nothing after it.
    uint64_t sectors = ata.sectors_read;
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, CACHE_SHARE_BLOCKS * FILE_BLOCK_SIZE).value,
              ERR_CACHE_SHARE);
    EXPECT_EQ(ata.sectors_read - sectors, DISK_SECTORS_PER_BLOCK);
    // Let go of: a run again.
    mapped().clear();
    sectors = ata.sectors_read;
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, (CACHE_SHARE_BLOCKS + 1) * FILE_BLOCK_SIZE).value, 0);
    EXPECT_EQ(ata.sectors_read - sectors, 7u * DISK_SECTORS_PER_BLOCK);
    EXPECT_EQ(close(id), 0);
}

// Read ahead takes free slots or clean ones nobody maps: the blocks another
// client keeps mapped keep their pages and bytes while a file larger than
// the cache is read in order.
TEST_F(DiskRuns, AReadAheadNeverTakesAPageAClientMaps) {
    constexpr uint32_t KEPT = 100, STREAMED = 600;
    std::string kept = pattern(11, KEPT * FILE_BLOCK_SIZE);
    std::string streamed = pattern(12, STREAMED * FILE_BLOCK_SIZE);
    ASSERT_EQ(write_file("/kept", kept), 0);
    ASSERT_EQ(write_file("/streamed", streamed), 0);
    remount();
    memory_page_mapped = [](const uint8_t *page) { return mapped().count(page) != 0; };
    int32_t id = open("/kept", OPEN_READ, OTHER_CLIENT);
    ASSERT_GE(id, 0);
    std::vector<const uint8_t *> pages;
    for (uint32_t i = 0; i < KEPT; i++) {
        Reply m = file_request(DEPOTREQ_MAP, id, i * FILE_BLOCK_SIZE, OTHER_CLIENT);
        ASSERT_EQ(m.value, 0) << i;
        mapped().insert(m.page);
        pages.push_back(m.page);
    }
    uint64_t dma = ata.dma_commands;
    EXPECT_EQ(read("/streamed"), streamed);
    EXPECT_LT(ata.dma_commands - dma, STREAMED / 8); // read in runs all the same
    for (uint32_t i = 0; i < KEPT; i++) {
        ASSERT_EQ(std::memcmp(pages[i], kept.data() + i * FILE_BLOCK_SIZE, FILE_BLOCK_SIZE), 0)
            << i;
        Reply m = file_request(DEPOTREQ_MAP, id, i * FILE_BLOCK_SIZE, OTHER_CLIENT);
        EXPECT_EQ(m.page, pages[i]) << i;
    }
    EXPECT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, OTHER_CLIENT).value, 0);
}

// One commit of a new file of 20 blocks: the slots in one command, the
// header, the homes in runs (the file's blocks, its entry's directory block,
// the bitmap), the header cleared; and the four flushes, in their places.
TEST_F(DiskRuns, ACommitWritesItsSlotsAndEachRunOfHomesInOneCommand) {
    ata.recording = true;
    ata.records.clear();
    uint64_t dma = ata.dma_commands, pio = ata.pio_commands;
    ASSERT_EQ(write_file("/twenty", pattern(9, 20 * FILE_BLOCK_SIZE)), 0);
    EXPECT_EQ(ata.pio_commands, pio);
    EXPECT_LE(ata.dma_commands - dma, 8u);
    std::vector<size_t> flushes;
    for (size_t i = 0; i < ata.records.size(); i++) {
        if (ata.records[i].flush) flushes.push_back(i);
    }
    // Two barriers: after the header and the slots, after the homes; the
    // header's clear comes last, unflushed.
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(ata.records[0].lba, LOG_HEADER_BLOCK * DISK_SECTORS_PER_BLOCK);
    const uint32_t log_first = LOG_HEADER_BLOCK * DISK_SECTORS_PER_BLOCK;
    const uint32_t log_end = fs_superblock().bitmap_start * DISK_SECTORS_PER_BLOCK;
    auto in_log = [&](size_t i) {
        return ata.records[i].lba >= log_first && ata.records[i].lba < log_end;
    };
    for (size_t i = 0; i < flushes[0]; i++) EXPECT_TRUE(in_log(i)) << i;
    for (size_t i = flushes[0] + 1; i < flushes[1]; i++) EXPECT_FALSE(in_log(i)) << i;
    ASSERT_EQ(flushes[1] + 2, ata.records.size());
    EXPECT_EQ(ata.records.back().lba, LOG_HEADER_BLOCK * DISK_SECTORS_PER_BLOCK);
    EXPECT_EQ(read("/twenty"), pattern(9, 20 * FILE_BLOCK_SIZE));
    remount();
    EXPECT_EQ(read("/twenty"), pattern(9, 20 * FILE_BLOCK_SIZE));
}

} // namespace
