// The file server's requests over the ATA model: what each does, and the
// error each failure gives.
#include <algorithm>

#include "abi/disk_format.h"
#include "fs/ata.h"
#include "fs/platform.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_fixture.h"

namespace {

// Three files of this push every block out of the cache, each written in
// one transaction of the log.
constexpr uint32_t FILLER_BLOCKS = 350;
// Both premises of the fillers are checked when compiling: three files are 1050 blocks, which must
// exceed the cache, and the 350 of a single file must stay below the largest log. Changing a cache
// or log constant stops the build here instead of quietly weakening the eviction tests.
static_assert(3 * FILLER_BLOCKS > CACHE_BLOCKS && FILLER_BLOCKS < LOG_BLOCKS_MAX);
constexpr uint32_t FILLER_BYTES = FILLER_BLOCKS * 4096;

using Server = FsFixture;

// Sizes sit at the edges of blocks: nothing, a byte, exactly one block, one byte into a second,
// and two files of 13 and 12 blocks. The index seeds each pattern, so reading the wrong file's
// bytes shows up.
TEST_F(Server, FilesReadBackBeforeAndAfterRemount) {
    const std::vector<std::pair<std::string, size_t>> files = {
        {"/empty", 0},     {"/one", 1},        {"/block", 4096},
        {"/block1", 4097}, {"/medium", 50001}, {"/past_direct", 11 * 4096 + 7}};
    for (uint32_t i = 0; i < files.size(); i++) {
        ASSERT_EQ(write_file(files[i].first, pattern(i, files[i].second)), 0) << files[i].first;
    }
    // Round 0 reads with the files just written, round 1 after a remount. The remount that ends
    // round 1 leaves a freshly mounted disk for the check below.
    for (int round = 0; round < 2; round++) {
        for (uint32_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(read(files[i].first), pattern(i, files[i].second)) << files[i].first;
        }
        remount();
    }
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// Blocks numbered in the entry, in the indirect block, and in two indirect
// blocks under the double-indirect one.
TEST_F(Server, AFileRunsOnIntoTheDoubleIndirectBlock) {
    // Past the first block reached through the double-indirect one, this fills a whole indirect
    // block of numbers, then takes four more from the next: three full blocks and one holding the
    // last 100 bytes.
    std::string big =
        pattern(7, (FILE_DOUBLE_FIRST + BLOCK_NUMBERS_PER_BLOCK + 3) * FILE_BLOCK_SIZE + 100);
    make_disk(4096);
    ASSERT_EQ(write_file("/big", big), 0);
    remount();
    // The comparison is made outside the macro, so a mismatch reports false and does not print two
    // strings of this size.
    EXPECT_TRUE(read("/big") == big);
    int32_t id = open("/big", OPEN_WRITE);
    ASSERT_GE(id, 0);
    // One byte over the limit is refused as too big. The map below is refused for a different
    // reason: its offset lies past the end of this file, however large a file may grow.
    EXPECT_EQ(file_request(DEPOTREQ_SET_SIZE, id, FILE_SIZE_MAX + 1).value, ERR_FILE_TOO_BIG);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, FILE_SIZE_MAX).value, ERR_INVALID);
    EXPECT_EQ(close(id), 0);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Server, PathsResolveSlashesDotsAndDotDots) {
    ASSERT_EQ(create("/a", FILE_KIND_DIR), 0);
    ASSERT_EQ(create("/a/b", FILE_KIND_DIR), 0);
    ASSERT_EQ(write_file("/a/b/f", "found"), 0);
    // The longest name accepted: 127 characters work here, and the case with 128 further down gets
    // ERR_NAME_TOO_LONG.
    std::string name127(127, 'n');
    ASSERT_EQ(write_file("/a/" + name127, "long"), 0);
    // These spellings all reach one file. A path without a leading slash starts at the root,
    // repeated slashes count as one, ".." at the root stays there, and a trailing slash is allowed
    // even after a regular file.
    for (const char *path : {"/a/b/f", "a/b/f", "//a///b/f", "/a/./b/f", "/a/b/../b/f",
                             "/../../a/b/f", "/a/b/f/", "./a/b/../../a/b/f"}) {
        EXPECT_EQ(read(path), "found") << path;
    }
    EXPECT_EQ(read("/a/" + name127), "long");
    struct Case {
        std::string path;
        int32_t error;
    };
    // "/a/b/f/.." must fail although striking out "f/.." as text would leave the valid "/a/b":
    // each component that is walked through has to be a directory, the one before a ".." included.
    const Case cases[] = {
        {"/a/x", ERR_NOT_FOUND},
        {"/x/b/f", ERR_NOT_FOUND},
        {"/a/b/f/g", ERR_NOT_DIR},
        {"/a/b/f/..", ERR_NOT_DIR},
        {"/a/" + std::string(128, 'n'), ERR_NAME_TOO_LONG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(open(c.path, OPEN_READ), c.error) << c.path;
    }
    EXPECT_EQ(list("/a"), (std::vector<std::string>{"b", name127}));
    EXPECT_EQ(list("/a/b/.."), (std::vector<std::string>{"b", name127}));
}

// Opens are answered from the paths resolved lately: each change below must
// be seen by the open after it, whichever spelling was resolved before.
TEST_F(Server, ResolvedPathsFollowEveryChange) {
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
    // /x holds nothing and serves as a directory to walk into and back out of, which gives /d/f
    // and /y second spellings that depend on it.
    ASSERT_EQ(create("/x", FILE_KIND_DIR), 0);
    ASSERT_EQ(write_file("/d/f", "old"), 0);
    ASSERT_EQ(write_file("/y", "y"), 0);
    // A long spelling too: 101 bytes, as long as the paths kept go.
    std::string long_path;
    while (long_path.size() < 92) long_path += "/x/..";
    // The loop stops at 95 characters, 19 rounds of the five in "/x/..", and these six bring the
    // path to 101. The assertion below holds the length there if either piece is edited.
    long_path += "/./d/f";
    ASSERT_EQ(long_path.size(), 101u);
    // Each spelling is resolved once before anything changes, so the opens further down could be
    // answered wrongly from a result that was kept.
    for (const char *path : {"/d/f", "/x/../d/f", "/x/../y", long_path.c_str()})
        EXPECT_GE(close(open(path, OPEN_READ)), 0);

    // Resized through another open: the next open tells the new size.
    int32_t w = open("/y", OPEN_WRITE);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, w, 5000).value, 0);
    ASSERT_EQ(close(w), 0);
    OpenReply info;
    // The resize went through "/y" and this open uses the other spelling. A size remembered from
    // the first resolution would be 1, not 5000.
    Reply o = path_request(DEPOTREQ_OPEN, "/x/../y", OPEN_READ);
    ASSERT_GE(o.value, 0);
    std::memcpy(&info, o.page, sizeof info);
    EXPECT_EQ(info.size, 5000u);
    EXPECT_EQ(close(o.value), 0);

    // Removed, then made again (in the entry the old one left).
    ASSERT_EQ(remove("/d/f"), 0);
    // This miss must not be remembered either: the file is made again on the next line, and all
    // three spellings then have to find the new one.
    EXPECT_EQ(open("/d/f", OPEN_READ), ERR_NOT_FOUND);
    ASSERT_EQ(write_file("/d/f", "new"), 0);
    EXPECT_EQ(read("/d/f"), "new");
    EXPECT_EQ(read("/x/../d/f"), "new");
    EXPECT_EQ(read(long_path), "new");

    // A directory the path went through is gone, and "..", which needs it, fails.
    ASSERT_EQ(remove("/x"), 0);
    // /y itself still exists. The open fails because ".." is looked up through the real directory
    // /x and not cancelled as text.
    EXPECT_EQ(open("/x/../y", OPEN_READ), ERR_NOT_FOUND);
    EXPECT_EQ(open("/x/../d/f", OPEN_READ), ERR_NOT_FOUND);
    EXPECT_EQ(open(long_path, OPEN_READ), ERR_NOT_FOUND);

    // A directory replaced by a file of its name.
    EXPECT_GE(close(open("/d/f", OPEN_READ)), 0);
    // The file goes first because a directory with entries cannot be removed.
    ASSERT_EQ(remove("/d/f"), 0);
    ASSERT_EQ(remove("/d"), 0);
    ASSERT_EQ(write_file("/d", "a file now"), 0);
    // The name /d is still there but is no directory now, so the error is ERR_NOT_DIR and not
    // ERR_NOT_FOUND.
    EXPECT_EQ(open("/d/f", OPEN_READ), ERR_NOT_DIR);
    EXPECT_EQ(read("/d"), "a file now");

    // Created, resolved, then lost at a power cut: never committed.
    ASSERT_EQ(create("/lost", FILE_KIND_REGULAR), 0);
    EXPECT_GE(close(open("/lost", OPEN_READ)), 0);
    // A create alone commits nothing, nor does closing an open for reading, so the mounted disk
    // has no /lost. The file /d was closed after writing, which commits it.
    remount();
    EXPECT_EQ(open("/lost", OPEN_READ), ERR_NOT_FOUND);
    EXPECT_EQ(read("/d"), "a file now");
}

TEST_F(Server, EachFailureHasItsError) {
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
    ASSERT_EQ(write_file("/d/f", "x"), 0);
    ASSERT_EQ(write_file("/r", "read only"), 0);
    int32_t ro = open("/r", OPEN_READ);
    ASSERT_GE(ro, 0);
    struct Case {
        const char *what;
        int32_t got;
        int32_t error;
    };
    // The requests run while this table is being built, from top to bottom, and the loop after it
    // merely compares the results. Each one is meant to fail and change nothing, so the rows do
    // not affect one another; a row that succeeded could upset those below it.
    const Case cases[] = {
        {"create an existing file", create("/d/f", FILE_KIND_REGULAR), ERR_EXISTS},
        {"create the root", create("/", FILE_KIND_DIR), ERR_EXISTS},
        {"create in a missing directory", create("/none/f", FILE_KIND_REGULAR), ERR_NOT_FOUND},
        {"create under a file", create("/r/f", FILE_KIND_REGULAR), ERR_NOT_DIR},
        {"create an unknown kind", create("/k", 7), ERR_INVALID},
        {"open a directory for writing", open("/d", OPEN_WRITE), ERR_IS_DIR},
        {"open with unknown mode bits", open("/r", 0x8000), ERR_INVALID},
        {"open a missing file without create", open("/missing", OPEN_WRITE), ERR_NOT_FOUND},
        {"remove a directory with entries", remove("/d"), ERR_NOT_EMPTY},
        {"remove the root", remove("/"), ERR_INVALID},
        {"remove a missing file", remove("/d/none"), ERR_NOT_FOUND},
        {"resize a file opened for reading", file_request(DEPOTREQ_SET_SIZE, ro, 1).value,
         ERR_READ_ONLY},
        {"dirty a file opened for reading", file_request(DEPOTREQ_DIRTY, ro, 0).value,
         ERR_READ_ONLY},
        {"map an offset inside a block", file_request(DEPOTREQ_MAP, ro, 12).value, ERR_INVALID},
        {"map past the end", file_request(DEPOTREQ_MAP, ro, 4096).value, ERR_INVALID},
        {"map with an id never given", file_request(DEPOTREQ_MAP, 0x7777, 0).value,
         ERR_BAD_FILE_ID},
        {"unknown request type", server_handle(CLIENT, DEPOTREQ_RENAME + 1, request).value,
         ERR_INVALID},
        {"request without its page", server_handle(CLIENT, DEPOTREQ_OPEN, nullptr).value,
         ERR_INVALID},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.error) << c.what;

    std::memset(request, 'p', sizeof request); // a path with no NUL in its field
    // The fill covers the whole request, so no path field in it has an end, whichever field a
    // request type reads first.
    for (uint32_t type : {DEPOTREQ_OPEN, DEPOTREQ_REMOVE, DEPOTREQ_CREATE, DEPOTREQ_RENAME}) {
        EXPECT_EQ(server_handle(CLIENT, type, request).value, ERR_BAD_PATH) << type;
    }
    // The refused requests must have left both files' contents and the disk's structure as they
    // were.
    EXPECT_EQ(read("/r"), "read only");
    EXPECT_EQ(read("/d/f"), "x");
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Server, OpenReplyAndMapPermissions) {
    ASSERT_EQ(write_file("/f", pattern(1, 5000)), 0);
    Reply o = path_request(DEPOTREQ_OPEN, "/f", OPEN_READ);
    ASSERT_GE(o.value, 0);
    EXPECT_EQ(o.perm, OPEN_REPLY_PERM);
    OpenReply info;
    std::memcpy(&info, o.page, sizeof info);
    EXPECT_EQ(info.file_id, static_cast<uint32_t>(o.value));
    EXPECT_EQ(info.size, 5000u);
    EXPECT_EQ(info.kind, FILE_KIND_REGULAR);
    EXPECT_EQ(info.mode, OPEN_READ);
    // Every permission the client accepts: valid, and nothing beyond 0x102.
    for (uint32_t perm : {FILE_MAP_PERM_READ, FILE_MAP_PERM_WRITE}) {
        EXPECT_EQ(perm & ~DEPOTREQ_MAP_EXTRA_PERMS, PTE_VALID);
    }
    // A hole read through a read-only open: zeros, read-only.
    int32_t w = open("/f", OPEN_WRITE);
    // The file grows from 5000 bytes, two blocks, to three blocks. Nothing was ever written to the
    // third, so offset 8192 below falls in a hole.
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, w, 3 * 4096).value, 0);
    ASSERT_EQ(close(w), 0);
    int32_t r = open("/f", OPEN_READ);
    Reply hole = file_request(DEPOTREQ_MAP, r, 2 * 4096);
    ASSERT_EQ(hole.value, 0);
    EXPECT_EQ(hole.perm, FILE_MAP_PERM_READ);
    EXPECT_TRUE(std::all_of(hole.page, hole.page + 4096, [](uint8_t b) { return b == 0; }));
    // The directory's records show name, size and kind.
    Reply d = path_request(DEPOTREQ_OPEN, "/", OPEN_READ);
    std::memcpy(&info, d.page, sizeof info);
    EXPECT_EQ(info.kind, FILE_KIND_DIR);
    // A directory is mapped with the same request as a file, by the id from its open reply. Its
    // blocks are arrays of DirEntry.
    Reply block = file_request(DEPOTREQ_MAP, info.file_id, 0);
    ASSERT_EQ(block.value, 0);
    EXPECT_EQ(block.perm, FILE_MAP_PERM_READ);
    const auto *e = reinterpret_cast<const DirEntry *>(block.page);
    EXPECT_STREQ(e[0].name, "f");
    // This is the size set by the resize above, not the 5000 bytes first written, so the
    // directory's record has followed the change.
    EXPECT_EQ(e[0].size, 3u * 4096);
    EXPECT_EQ(e[0].kind, FILE_KIND_REGULAR);
}

TEST_F(Server, ResizingFreesBlocksAndGrowsWithZeros) {
    ASSERT_EQ(write_file("/f", ""), 0); // the root's first block is taken now
    uint32_t free_at_start = fs_free_blocks();
    ASSERT_EQ(write_file("/f", pattern(3, 20 * 4096)), 0);
    // Strictly less than 20 fewer: besides the 20 blocks of data, a file this long needs at least
    // one block for block numbers.
    EXPECT_LT(fs_free_blocks(), free_at_start - 20);
    int32_t id = open("/f", OPEN_READ_WRITE);
    // Cutting to 100 bytes keeps one block, and growing to 8192 adds a hole without taking
    // another. That is why the free count below is one under the start, and why 8092 zeros follow
    // the first 100 bytes.
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, 100).value, 0);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, 8192).value, 0);
    ASSERT_EQ(close(id), 0);
    EXPECT_EQ(read("/f"), pattern(3, 100) + std::string(8092, '\0'));
    EXPECT_EQ(fs_free_blocks(), free_at_start - 1);
    // Bytes a client wrote past the end through its mapping read as zeros once it grows.
    id = open("/f", OPEN_READ_WRITE);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, 50).value, 0);
    Reply m = file_request(DEPOTREQ_MAP, id, 0);
    ASSERT_EQ(m.value, 0);
    // Stands in for a client storing through its own mapping. Byte 60 lies past the size of 50 but
    // inside the same block, so growing to 200 would expose the 'x' unless bytes 50 to 199 are
    // cleared.
    const_cast<uint8_t *>(m.page)[60] = 'x';
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, 200).value, 0);
    ASSERT_EQ(close(id), 0);
    EXPECT_EQ(read("/f"), pattern(3, 50) + std::string(150, '\0'));
    ASSERT_EQ(remove("/f"), 0);
    // The count returns exactly to the start because the root's own block, taken before the first
    // count, stays in use.
    EXPECT_EQ(fs_free_blocks(), free_at_start);
    EXPECT_EQ(open("/f", OPEN_READ), ERR_NOT_FOUND);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Server, FullDiskSaysSoAndRecoversAfterRemove) {
    make_disk(DISK_BLOCKS_MIN + 256 + 40);
    std::string chunk = pattern(5, 8 * 4096);
    int32_t r = 0;
    int files = 0;
    // The loop ends at the first failed write and leaves its error in r. The limit of 40 files,
    // 320 blocks of data, keeps it finite if the disk never fills.
    for (; files < 40 && (r = write_file("/f" + std::to_string(files), chunk)) == 0; files++) {
    }
    EXPECT_EQ(r, ERR_DISK_FULL);
    // This gives back the eight blocks of a complete file, while the new file needs one for its
    // data.
    ASSERT_EQ(remove("/f0"), 0);
    EXPECT_EQ(write_file("/again", pattern(6, 4096)), 0);
    EXPECT_EQ(read("/again"), pattern(6, 4096));
    EXPECT_EQ(sync(), 0);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Server, RemovedWhileOpenOnlyCloses) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    int32_t id = open("/f", OPEN_READ);
    ASSERT_EQ(remove("/f"), 0);
    ASSERT_EQ(write_file("/g", "reuses the entry"), 0);
    // The old id must not reach /g, which now sits in the entry /f had. The id stays good for
    // closing and for nothing else tried here.
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0).value, ERR_NOT_FOUND);
    EXPECT_EQ(close(id), 0);
    EXPECT_EQ(read("/g"), "reuses the entry");
}

TEST_F(Server, MoreBlocksThanTheCacheHolds) {
    // Three files, more than the cache together, pass through it and through
    // a 1 MiB log.
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(write_file("/f" + std::to_string(i), pattern(i, FILLER_BYTES)), 0);
    }
    // Mounting again makes the reads below fetch the files from the disk and not from blocks left
    // in the cache.
    remount();
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_TRUE(read("/f" + std::to_string(i)) == pattern(i, FILLER_BYTES)) << i;
    }
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Server, APageAClientMapsIsNeverEvicted) {
    ASSERT_EQ(write_file("/kept", pattern(9, 4096)), 0);
    int32_t id = open("/kept", OPEN_READ_WRITE);
    // The hook's lambda captures nothing, so the page it compares with has to be static.
    static const uint8_t *held;
    held = file_request(DEPOTREQ_MAP, id, 0).page;
    memory_page_mapped = [](const uint8_t *page) { return page == held; };
    // Twice the cache's blocks pass through it: the clock goes round more than once.
    for (uint32_t i = 0; i < 6; i++) {
        // Six writes of 350 blocks make 2100, and reusing three names keeps the disk from having
        // to hold more than three such files.
        ASSERT_EQ(write_file("/f" + std::to_string(i % 3), pattern(i, FILLER_BYTES)), 0);
    }
    // The hook is global, so it is put back before the test ends.
    memory_page_mapped = [](const uint8_t *) { return false; };
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(held), 4096), pattern(9, 4096));
    // The same address again shows that the block is still cached in the page the client was
    // given, not read anew into another.
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0).page, held);
}

TEST_F(Server, ABlockFreedWhileMappedKeepsItsPageFromOtherFiles) {
    ASSERT_EQ(write_file("/cut", pattern(7, 4096)), 0);
    int32_t id = open("/cut", OPEN_READ_WRITE);
    static const uint8_t *held;
    held = file_request(DEPOTREQ_MAP, id, 0).page;
    memory_page_mapped = [](const uint8_t *page) { return page == held; };
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, 0).value, 0); // frees the mapped block
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(write_file("/f" + std::to_string(i), pattern(i, FILLER_BYTES)), 0);
    }
    // The file no longer owns the block, yet the client still sees its old bytes: the three
    // fillers had to find room in other pages.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(held), 4096), pattern(7, 4096));
    memory_page_mapped = [](const uint8_t *) { return false; };
    // Once nobody maps it, the page serves again.
    for (uint32_t i = 0; i < 3; i++) {
        // The seeds differ from the first pass, so bytes left over from the earlier fillers would
        // not pass for these.
        ASSERT_EQ(write_file("/f" + std::to_string(i), pattern(i + 3, FILLER_BYTES)), 0);
        EXPECT_TRUE(read("/f" + std::to_string(i)) == pattern(i + 3, FILLER_BYTES)) << i;
    }
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Server, UnsyncedChangesGoAtACutSyncedOnesStay) {
    ASSERT_EQ(write_file("/kept", "closed"), 0);
    ASSERT_EQ(create("/synced", FILE_KIND_DIR), 0);
    ASSERT_EQ(sync(), 0);
    // No commit follows this create, so the remount goes back to the state of the sync.
    ASSERT_EQ(create("/lost", FILE_KIND_DIR), 0);
    remount();
    EXPECT_EQ(list("/"), (std::vector<std::string>{"kept", "synced"}));
    EXPECT_EQ(read("/kept"), "closed");
}

// One way to break the disk and the error it must lead to. The text in what also becomes part of
// the test's name, so it is kept to letters, digits and underscores.
struct BrokenDisk {
    const char *what;
    void (*breaks)();
    int32_t error;
};

class ServerOnABrokenDisk : public FsFixture, public ::testing::WithParamInterface<BrokenDisk> {};

TEST_P(ServerOnABrokenDisk, AnswersEveryRequestWithAnError) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    // The disk is broken after a good file was written, so the errors below come from the fault
    // and not from an empty disk.
    GetParam().breaks();
    EXPECT_EQ(server_start(), GetParam().error);
    EXPECT_EQ(open("/f", OPEN_READ), GetParam().error);
    EXPECT_EQ(sync(), GetParam().error);
    // No file is open, yet the answer is the error from starting and not ERR_BAD_FILE_ID: the
    // failed start is reported before the id matters.
    EXPECT_EQ(server_handle(CLIENT, DEPOTREQ_CLOSE, request).value, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    All, ServerOnABrokenDisk,
    ::testing::Values(BrokenDisk{"missing", [] { ata.present = false; }, ERR_IO},
                      BrokenDisk{"busy", [] { ata.stuck_busy = true; }, ERR_IO},
                      BrokenDisk{"bad_superblock_sector", [] { ata.bad_sectors.insert(0); },
                                 ERR_IO},
                      BrokenDisk{"bad_magic", [] { ata.sectors[0] ^= 1; }, ERR_CORRUPT},
                      BrokenDisk{"bitmap_too_small",
                                 [] {
                                     auto *sb = reinterpret_cast<Superblock *>(ata.sectors.data());
                                     // The magic stays intact. What is wrong is that the bitmap,
                                     // laid out for the smaller disk, cannot cover this many
                                     // blocks.
                                     sb->block_count = DISK_BLOCKS_MAX;
                                 },
                                 ERR_CORRUPT}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Server, AFailingSectorGivesAnErrorAndTheServerGoesOn) {
    ASSERT_EQ(write_file("/a", pattern(1, 3 * 4096)), 0);
    ASSERT_EQ(write_file("/b", "fine"), 0);
    remount(); // nothing cached
    EntryRef ref;
    ASSERT_EQ(fs_lookup("/a", &ref), 0);
    DiskEntry *e;
    ASSERT_EQ(fs_entry(ref, &e), 0);
    // Picks a sector inside the second of the three data blocks, so the entry and the first block
    // still read well and the error arises partway through the file.
    ata.bad_sectors.insert(e->direct[1] * DISK_SECTORS_PER_BLOCK + 3);
    std::string bytes;
    EXPECT_EQ(read_file("/a", &bytes), ERR_IO);
    EXPECT_EQ(read("/b"), "fine");
}

// In multiple mode the drive asks once per block for its eight sectors' data,
// so a read polls the status twice (not busy, then data); a drive that
// refuses the mode is driven a sector at a time, and the data is the same.
TEST_F(Server, BlocksMoveInMultipleModeAndASectorAtATimeWithout) {
    for (bool refuses : {false, true}) {
        ata_reset(64);
        // Set after the reset and before disk_init, so that the driver meets the refusal while it
        // sets up the drive.
        ata.refuses_multiple = refuses;
        ASSERT_EQ(disk_init(), 0) << refuses;
        // The flag is also the seed, 0 and then 1, so the second pass cannot succeed on bytes from
        // the first.
        std::string out = pattern(refuses, DISK_BLOCK_SIZE);
        ASSERT_EQ(disk_write(40, out.data()), 0) << refuses;
        EXPECT_TRUE(std::memcmp(&ata.sectors[40 * DISK_BLOCK_SIZE], out.data(), DISK_BLOCK_SIZE) ==
                    0)
            << refuses;
        std::string in(DISK_BLOCK_SIZE, '\0');
        // Counted from after the write, so the difference belongs to the read alone: 2 polls in
        // multiple mode, or 1 + 8 = 9 when each sector is waited for.
        uint32_t polls = ata_polls();
        ASSERT_EQ(disk_read(40, in.data()), 0) << refuses;
        EXPECT_EQ(ata_polls() - polls, refuses ? 1 + DISK_SECTORS_PER_BLOCK : 2) << refuses;
        EXPECT_TRUE(in == out) << refuses;
    }
}

} // namespace
