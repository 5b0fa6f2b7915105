// Requests that fail part way leave the disk and the file as they were: no
// block kept that no file holds, no size changed.
#include "fs/block_cache.h"
#include "fs/path_cache.h"
#include "fs/platform.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_fixture.h"

namespace {

struct Failures : FsFixture {
    void TearDown() override {
        memory_page_mapped = [](const uint8_t *) { return false; };
    }

    // Every cache slot in use (then mapped by some client, below): a block
    // that is not cached yet finds no slot.
    void fill_cache() {
        ASSERT_EQ(write_file("/filler", pattern(9, (CACHE_BLOCKS + 16) * FILE_BLOCK_SIZE)), 0);
    }
};

// A block's allocation succeeds but no cache slot is left for it: the map
// fails and the block goes back to the bitmap. Block 1 is a direct block;
// block 10 needs the indirect block as well, which is allocated first.
TEST_F(Failures, ABlockWithNoCacheSlotIsNotLeaked) {
    for (uint32_t index : {1u, FILE_DIRECT_BLOCKS}) {
        SCOPED_TRACE(index);
        make_disk(2048);
        int32_t id = open("/f", OPEN_REWRITE);
        ASSERT_GE(id, 0);
        uint32_t size = (index + 1) * FILE_BLOCK_SIZE;
        ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, size).value, 0);
        // Block 0 written: the entry's block and the bitmap's are dirty, so cached.
        ASSERT_EQ(file_request(DEPOTREQ_MAP, id, 0).value, 0);
        ASSERT_EQ(file_request(DEPOTREQ_DIRTY, id, 0).value, 0);
        fill_cache();
        uint32_t free_before = fs_free_blocks();
        memory_page_mapped = [](const uint8_t *) { return true; };
        EXPECT_EQ(file_request(DEPOTREQ_MAP, id, index * FILE_BLOCK_SIZE).value, ERR_NO_MEM);
        memory_page_mapped = [](const uint8_t *) { return false; };
        EXPECT_EQ(fs_free_blocks(), free_before);
        ASSERT_EQ(close(id), 0);
        EXPECT_EQ(check(), std::vector<std::string>{});
        // The block is there for the next request that can use it.
        EXPECT_EQ(write_file("/g", pattern(3, size)), 0);
        EXPECT_EQ(read("/g"), pattern(3, size));
    }
}

// A write the disk cannot hold fails with the file as it was: its size,
// its bytes, and no block taken. One block less fits, and is written whole.
TEST_F(Failures, AWriteTheDiskCannotHoldLeavesTheFileAsItWas) {
    const std::string before = pattern(5, 10 * FILE_BLOCK_SIZE);
    for (uint32_t over : {1u, 0u}) {
        SCOPED_TRACE(over);
        make_disk(400, 64);
        ASSERT_EQ(write_file("/f", before), 0);
        uint32_t free = fs_free_blocks();
        // The file's blocks past the tenth and its indirect block.
        uint32_t size = (10 + free - 1 + over) * FILE_BLOCK_SIZE;
        const std::string after = before + pattern(6, size - before.size());
        // As the runtime writes past the end: the size, then each block.
        int32_t id = open("/f", OPEN_WRITE);
        ASSERT_GE(id, 0);
        int32_t r = file_request(DEPOTREQ_SET_SIZE, id, size).value;
        for (uint32_t off = before.size(); r == 0 && off < size; off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, id, off);
            if ((r = m.value) < 0) break;
            std::memcpy(const_cast<uint8_t *>(m.page), after.data() + off, FILE_BLOCK_SIZE);
            r = file_request(DEPOTREQ_DIRTY, id, off).value;
        }
        ASSERT_EQ(close(id), 0);
        if (over) {
            EXPECT_EQ(r, ERR_DISK_FULL);
            EXPECT_EQ(read("/f"), before);
            EXPECT_EQ(fs_free_blocks(), free);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(read("/f"), after);
            EXPECT_EQ(fs_free_blocks(), 0u);
        }
        remount();
        EXPECT_EQ(read("/f"), over ? before : after);
        EXPECT_EQ(check(), std::vector<std::string>{});
    }
}

// A writer's bytes past the end of the file, in the last block's page that
// readers share, read as zeros to a reader: while the writer holds the file,
// and from the disk after it closed it.
TEST_F(Failures, BytesPastTheEndReadAsZeroToReaders) {
    constexpr uint32_t SIZE = FILE_BLOCK_SIZE + 100;
    const std::string bytes = pattern(4, 2 * FILE_BLOCK_SIZE);
    const std::string expected = bytes.substr(0, SIZE) + std::string(FILE_BLOCK_SIZE - 100, '\0');
    for (bool writer_closed : {false, true}) {
        SCOPED_TRACE(writer_closed);
        make_disk(2048);
        int32_t id = open("/f", OPEN_REWRITE);
        ASSERT_GE(id, 0);
        ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, SIZE).value, 0);
        for (uint32_t off = 0; off < SIZE; off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, id, off);
            ASSERT_EQ(m.value, 0);
            std::memcpy(const_cast<uint8_t *>(m.page), bytes.data() + off, FILE_BLOCK_SIZE);
            ASSERT_EQ(file_request(DEPOTREQ_DIRTY, id, off).value, 0);
        }
        if (writer_closed) {
            ASSERT_EQ(close(id), 0);
            remount();
        }
        Reply o = path_request(DEPOTREQ_OPEN, "/f", OPEN_READ, OTHER_CLIENT);
        ASSERT_GE(o.value, 0);
        std::string seen;
        for (uint32_t off = 0; off < SIZE; off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, o.value, off, OTHER_CLIENT);
            ASSERT_EQ(m.value, 0);
            seen.append(reinterpret_cast<const char *>(m.page), FILE_BLOCK_SIZE);
        }
        EXPECT_EQ(seen, expected);
    }
}

// A directory holds DIR_BLOCKS_MAX blocks of entries; the next create is
// refused as the directory's limit, not the disk's, and a freed entry is
// taken again. The full directory is made block by block, as creates would
// leave it (a create each would take minutes).
TEST_F(Failures, AFullDirectorySaysSo) {
    make_disk(4096);
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
    EntryRef dir;
    ASSERT_EQ(fs_lookup("/d", &dir), 0);
    for (uint32_t i = 0; i < DIR_BLOCKS_MAX; i++) {
        uint32_t b;
        uint8_t *page;
        ASSERT_EQ(fs_file_block(dir, i, true, &b), 0);
        ASSERT_EQ(cache_get(b, &page), 0);
        auto *entries = reinterpret_cast<DiskEntry *>(page);
        for (uint32_t k = 0; k < DIR_ENTRIES_PER_BLOCK; k++) {
            std::snprintf(entries[k].name, FILE_NAME_MAX, "%u", i * DIR_ENTRIES_PER_BLOCK + k);
            entries[k].kind = FILE_KIND_REGULAR;
        }
        cache_mark_dirty(b);
        DiskEntry *d;
        ASSERT_EQ(fs_entry(dir, &d), 0);
        d->size = (i + 1) * DISK_BLOCK_SIZE;
        fs_entry_changed(dir);
        if (i % 32 == 31) {
            ASSERT_EQ(sync(), 0);
        }
    }
    path_cache_forget_all();
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(create("/d/one-more", FILE_KIND_REGULAR), ERR_DIR_FULL);
    EXPECT_EQ(open("/d/one-more", OPEN_WRITE | OPEN_CREATE), ERR_DIR_FULL);
    EXPECT_GT(fs_free_blocks(), 0u);
    EXPECT_STREQ(error_name(ERR_DIR_FULL), "directory full");
    ASSERT_EQ(remove("/d/16383"), 0);
    EXPECT_EQ(create("/d/one-more", FILE_KIND_REGULAR), 0);
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

} // namespace
