// The consistency check finds each kind of damage, and the server refuses
// or reports it instead of following it.
#include "tests/fs/fs_fixture.h"

namespace {

// Each test builds a sound file tree, syncs it to the model disk, then edits the bytes of the
// medium directly, bypassing the server. The first suite runs the check on each damaged disk and
// looks for a given piece of text among its findings. The second clears bitmap bits and shows that
// a remount and further writes spare the blocks in use. The last tests put damaged entries before
// the server itself, and compare its depth limit with the check's. The damage helpers find entries
// through the running server, so a tree has to be synced before it is edited.
struct Damage {
    const char *what;
    void (*damage)(FsFixture &fs);
    const char *finding; // part of the check's message
};

// The server's lookup gives the entry's block and offset, and the result points into the medium
// itself, so a write through it reaches the disk without passing the cache. The pointer holds only
// while the sector vector is not resized. A failed lookup is reported with EXPECT because gtest's
// ASSERT macros need a function returning void.
DiskEntry *disk_entry(const std::string &path) {
    EntryRef ref;
    EXPECT_EQ(fs_lookup(path.c_str(), &ref), 0) << path;
    return reinterpret_cast<DiskEntry *>(&ata.sectors[ref.block * DISK_BLOCK_SIZE + ref.offset]);
}

// One bit a block, counted from block 0 of the disk, and set when the block is in use. Block 13,
// for instance, is bit 5 of byte 1.
uint8_t *bitmap_byte(uint32_t block) {
    const Superblock &sb = fs_superblock();
    return &ata.sectors[sb.bitmap_start * DISK_BLOCK_SIZE + block / 8];
}

class Check : public FsFixture, public ::testing::WithParamInterface<Damage> {
  protected:
    void SetUp() override {
        FsFixture::SetUp();
        ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
        ASSERT_EQ(create("/d/e", FILE_KIND_DIR), 0);
        ASSERT_EQ(write_file("/d/f", pattern(1, 3 * 4096)), 0);
        // Twenty blocks are more than the direct ones, so this file has an indirect block too.
        ASSERT_EQ(write_file("/big", pattern(2, 20 * 4096)), 0);
        ASSERT_EQ(sync(), 0);
        // The tree must be sound before the damage, or a finding could not be put down to it.
        ASSERT_EQ(check(), std::vector<std::string>{});
    }
};

TEST_P(Check, FindsTheDamage) {
    GetParam().damage(*this);
    std::vector<std::string> found = check();
    ASSERT_FALSE(found.empty()) << GetParam().what;
    bool named = false;
    // One damage may give several findings, in no promised order, so a match in any of them will
    // do.
    for (const std::string &f : found) named |= f.find(GetParam().finding) != std::string::npos;
    EXPECT_TRUE(named) << GetParam().what << ": first finding: " << found[0];
}

INSTANTIATE_TEST_SUITE_P(
    All, Check,
    ::testing::Values(
        Damage{"bad_magic", [](FsFixture &) { ata.sectors[1] ^= 0x40; }, "bad magic"},
        Damage{"newer_version", [](FsFixture &) { ata.sectors[4] = 9; }, "format version"},
        Damage{
            "geometry",
            [](FsFixture &) { reinterpret_cast<Superblock *>(ata.sectors.data())->data_start = 3; },
            "geometry"},
        Damage{"block_out_of_range", [](FsFixture &) { disk_entry("/d/f")->direct[1] = 1u << 20; },
               "outside the data area"},
        Damage{"block_in_the_log", [](FsFixture &) { disk_entry("/d/f")->direct[0] = 5; },
               "outside the data area"},
        Damage{"block_shared_by_two_files",
               [](FsFixture &) { disk_entry("/big")->direct[3] = disk_entry("/d/f")->direct[0]; },
               "already used"},
        Damage{"directory_loop",
               [](FsFixture &) { disk_entry("/d/e")->direct[0] = disk_entry("/d")->direct[0]; },
               "already used"},
        Damage{"block_past_the_size", [](FsFixture &) { disk_entry("/d/f")->size = 4096; },
               "past the end"},
        Damage{"size_past_the_largest", [](FsFixture &) { disk_entry("/d/f")->size = ~0u; },
               "past the largest file"},
        Damage{"unknown_kind", [](FsFixture &) { disk_entry("/d/f")->kind = 5; }, "unknown kind"},
        Damage{"name_without_end",
               [](FsFixture &) { std::memset(disk_entry("/d/f")->name, 'x', FILE_NAME_MAX); },
               "name has no end"},
        Damage{"duplicate_name", [](FsFixture &) { std::strcpy(disk_entry("/d/e")->name, "f"); },
               "/d/f: the name is in its directory more than once"},
        Damage{"used_block_free_in_bitmap",
               [](FsFixture &) {
                   uint32_t b = disk_entry("/big")->direct[2];
                   *bitmap_byte(b) &= static_cast<uint8_t>(~(1u << (b % 8)));
               },
               "free in the bitmap"},
        Damage{"leaked_block",
               [](FsFixture &) {
                   // The disk's last block, which the small tree leaves unused; on a block in use,
                   // setting the bit would change nothing.
                   uint32_t b = fs_superblock().block_count - 1;
                   *bitmap_byte(b) |= static_cast<uint8_t>(1u << (b % 8));
               },
               "no file holds it"},
        Damage{"committed_log_naming_a_log_block",
               [](FsFixture &) {
                   // The log's header is in block 1, right after the superblock.
                   auto *h = reinterpret_cast<LogHeader *>(&ata.sectors[DISK_BLOCK_SIZE]);
                   h->magic = LOG_MAGIC;
                   h->count = 1;
                   h->blocks[0] = 3; // a log block, not a home
                   // Computed last, over the finished header, so that the block number is what is
                   // wrong and not the checksum.
                   h->checksum = log_checksum(*h);
               },
               "no home block"}),
    [](const auto &info) { return std::string(info.param.what); });

// A bitmap that marks blocks in use as free is not believed: the mount marks
// what the tree holds, new files take other blocks, and after a commit the
// check finds the disk sound.
struct LyingBitmap {
    const char *what;
    void (*damage)();
};

class Bitmap : public FsFixture, public ::testing::WithParamInterface<LyingBitmap> {};

TEST_P(Bitmap, MountMarksWhatTheTreeHolds) {
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
    ASSERT_EQ(write_file("/d/f", pattern(1, 3 * 4096)), 0);
    ASSERT_EQ(write_file("/big", pattern(2, 20 * 4096)), 0);
    ASSERT_EQ(sync(), 0);
    GetParam().damage();
    ASSERT_FALSE(check().empty());
    // Mounting is what rebuilds the marks from the tree, so it has to come before the first new
    // allocation.
    remount();
    EXPECT_EQ(list("/"), (std::vector<std::string>{"big", "d"}));
    EXPECT_EQ(read("/d/f"), pattern(1, 3 * 4096));
    // These take 24 data blocks, more than the 23 of the older files, and each has its own
    // pattern, so a block handed out twice shows up in the reads below.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(write_file("/new" + std::to_string(i), pattern(10 + i, 6 * 4096)), 0);
    }
    ASSERT_EQ(create("/d/e", FILE_KIND_DIR), 0);
    ASSERT_EQ(sync(), 0);
    remount();
    EXPECT_EQ(read("/d/f"), pattern(1, 3 * 4096));
    EXPECT_EQ(read("/big"), pattern(2, 20 * 4096));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(read("/new" + std::to_string(i)), pattern(10 + i, 6 * 4096));
    }
    EXPECT_EQ(list("/d"), (std::vector<std::string>{"e", "f"}));
    EXPECT_EQ(check(), std::vector<std::string>{});
}

void clear_bit(uint32_t b) {
    *bitmap_byte(b) &= static_cast<uint8_t>(~(1u << (b % 8)));
}

INSTANTIATE_TEST_SUITE_P(
    All, Bitmap,
    ::testing::Values(LyingBitmap{"zeroed",
                                  [] {
                                      const Superblock &sb = fs_superblock();
                                      // The bits for the superblock and the log, at the start of
                                      // the disk, are in this first bitmap block as well.
                                      std::memset(&ata.sectors[sb.bitmap_start * DISK_BLOCK_SIZE],
                                                  0, DISK_BLOCK_SIZE);
                                  }},
                      LyingBitmap{"a_few_cleared",
                                  [] {
                                      clear_bit(
                                          fs_superblock().root.direct[0]); // the root's entries
                                      clear_bit(disk_entry("/d")->direct[0]);
                                      // Were this block reused, the file would lose the numbers of
                                      // all its blocks past the direct ones.
                                      clear_bit(disk_entry("/big")->indirect);
                                      clear_bit(disk_entry("/big")->direct[0]);
                                      clear_bit(disk_entry("/d/f")->direct[2]);
                                  }}),
    [](const auto &info) { return std::string(info.param.what); });

// The server meets the same damage without harm: refused or an error.
using DamagedDisk = FsFixture;

TEST_F(DamagedDisk, EntriesGiveErrorsNotCrashes) {
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
    ASSERT_EQ(create("/d/e", FILE_KIND_DIR), 0);
    ASSERT_EQ(write_file("/d/f", pattern(1, 3 * 4096)), 0);
    ASSERT_EQ(sync(), 0);
    disk_entry("/d/f")->direct[1] = 1u << 20;
    disk_entry("/d/e")->direct[0] = disk_entry("/d")->direct[0]; // e holds d: a loop
    // One block long, so that the borrowed block counts as the directory's contents.
    disk_entry("/d/e")->size = 4096;
    remount();
    std::string bytes;
    EXPECT_EQ(read_file("/d/f", &bytes), ERR_CORRUPT);
    // Going round the loop is bounded by the path's length.
    std::string deep = "/d";
    for (int i = 0; i < 200; i++) deep += "/e";
    // Each "/e" leads back to the entries of /d, so f is still found after 200 rounds. Its bad
    // block does not stop the open, only the read above.
    EXPECT_EQ(open(deep + "/f", OPEN_READ) >= 0, true);
    // Through the shared block e appears to hold e and f, so it is not empty.
    EXPECT_EQ(remove("/d/e"), ERR_NOT_EMPTY);
    disk_entry("/d/f")->kind = 9;
    remount();
    EXPECT_EQ(open("/d/f", OPEN_READ), ERR_CORRUPT);
}

// The check takes as deep a tree as the server makes, and finds an entry
// deeper than any path can name.
TEST_F(DamagedDisk, DepthAsTheServerAllowsIt) {
    std::string deepest = "a";
    uint32_t depth = 1;
    ASSERT_EQ(create(deepest, FILE_KIND_DIR), 0);
    while (create(deepest + "/a", FILE_KIND_DIR) == 0) deepest += "/a", depth++;
    // The loop stops at any error, so this shows that it was the depth limit that ended it.
    EXPECT_EQ(depth, FS_DEPTH_MAX);
    std::string beside = deepest.substr(0, deepest.size() - 1) + "f"; // as deep, a file
    ASSERT_EQ(create(beside, FILE_KIND_REGULAR), 0);
    ASSERT_EQ(create("/b", FILE_KIND_DIR), 0);
    ASSERT_EQ(create("/b/c", FILE_KIND_REGULAR), 0);
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(check(), std::vector<std::string>{});
    // /b moved in place of the file: its c lies one deeper than a path reaches.
    DiskEntry *b = disk_entry("/b"), *f = disk_entry(beside);
    *f = *b;
    // Two entries holding the same directory block would add an "already used" finding, and
    // exactly one is expected below.
    std::memset(b, 0, sizeof *b);
    std::vector<std::string> found = check();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("/b/c: deeper than 512"), std::string::npos) << found[0];
}

} // namespace
