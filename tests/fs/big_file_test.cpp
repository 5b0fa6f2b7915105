// Files past the indirect block, up to FILE_SIZE_MAX: sparse ones written at
// the far end, whole ones removed or cut short in one request and one commit,
// growths the disk cannot hold, and disks of the older version.
#include "fs/block_cache.h"
#include "fs/journal.h"
#include "tests/fs/fs_model.h"

namespace {

constexpr uint32_t N = BLOCK_NUMBERS_PER_BLOCK;
// Room for a whole file of FILE_SIZE_MAX and its blocks of numbers.
constexpr uint32_t GIB_DISK_BLOCKS = FILE_BLOCKS_MAX + 1024;

uint32_t *disk_words(uint32_t block) {
    return reinterpret_cast<uint32_t *>(&ata.sectors[static_cast<size_t>(block) * DISK_BLOCK_SIZE]);
}

DiskEntry *disk_entry(EntryRef ref) {
    return reinterpret_cast<DiskEntry *>(&ata.sectors[ref.block * DISK_BLOCK_SIZE + ref.offset]);
}

struct BigFiles : FsFixture {
    // Writes `bytes` at `offset` of the open file, a block at most.
    int32_t write_at(int32_t id, uint32_t offset, const std::string &bytes) {
        Reply m = file_request(DEPOTREQ_MAP, id, offset);
        if (m.value < 0) return m.value;
        std::memcpy(const_cast<uint8_t *>(m.page), bytes.data(), bytes.size());
        return file_request(DEPOTREQ_DIRTY, id, offset).value;
    }
    // The block of the file at `offset`, as a reader maps it.
    std::string block_at(const std::string &path, uint32_t offset) {
        int32_t id = open(path, OPEN_READ);
        EXPECT_GE(id, 0) << path;
        Reply m = file_request(DEPOTREQ_MAP, id, offset);
        EXPECT_EQ(m.value, 0) << path << " at " << offset;
        std::string bytes =
            m.value < 0 ? "" : std::string(reinterpret_cast<const char *>(m.page), FILE_BLOCK_SIZE);
        close(id);
        return bytes;
    }
    uint32_t size_of(const std::string &path) {
        Reply o = path_request(DEPOTREQ_OPEN, path, OPEN_READ);
        EXPECT_GE(o.value, 0) << path;
        OpenReply info{};
        if (o.value >= 0) std::memcpy(&info, o.page, sizeof info);
        close(o.value);
        return info.size;
    }
    // Header writes while fn runs: a commit writes the header twice (the
    // commit point, then cleared).
    template <typename Fn> uint32_t header_writes(Fn fn) {
        ata.records.clear();
        ata.recording = true;
        fn();
        ata.recording = false;
        uint32_t n = 0;
        for (const AtaRecord &r : ata.records) {
            n += !r.flush && r.lba == LOG_HEADER_BLOCK * DISK_SECTORS_PER_BLOCK;
        }
        return n;
    }
};

// Blocks of numbers a file of n blocks has when none is a hole.
uint32_t tables_for(uint32_t n) {
    uint32_t t = n > FILE_INDIRECT_FIRST ? 1 : 0;
    if (n > FILE_DOUBLE_FIRST) t += 1 + (n - FILE_DOUBLE_FIRST + N - 1) / N;
    return t;
}

TEST_F(BigFiles, AGigabyteSparseFileIsWrittenAtItsEndAndRemoved) {
    make_disk(GIB_DISK_BLOCKS);
    uint32_t free_empty = fs_free_blocks();
    int32_t id = open("/huge", OPEN_REWRITE);
    ASSERT_GE(id, 0);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, FILE_SIZE_MAX).value, 0);
    // The last block, one under the first indirect block of the double range,
    // one under the indirect block, one direct.
    const uint32_t offsets[] = {FILE_SIZE_MAX - FILE_BLOCK_SIZE,
                                FILE_DOUBLE_FIRST * FILE_BLOCK_SIZE,
                                (FILE_INDIRECT_FIRST + 7) * FILE_BLOCK_SIZE, 3 * FILE_BLOCK_SIZE};
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_EQ(write_at(id, offsets[i], pattern(i, FILE_BLOCK_SIZE)), 0) << offsets[i];
    }
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, FILE_SIZE_MAX).value, ERR_INVALID);
    EXPECT_EQ(file_request(DEPOTREQ_SET_SIZE, id, FILE_SIZE_MAX + 1).value, ERR_FILE_TOO_BIG);
    ASSERT_EQ(close(id), 0);
    // Four data blocks, the indirect, the double-indirect and two under it
    // (the first and the last of the double range).
    EXPECT_EQ(fs_free_blocks(), free_empty - 1 - 4 - 4);
    remount();
    EXPECT_EQ(size_of("/huge"), FILE_SIZE_MAX);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_TRUE(block_at("/huge", offsets[i]) == pattern(i, FILE_BLOCK_SIZE));
    EXPECT_TRUE(block_at("/huge", FILE_SIZE_MAX - 2 * FILE_BLOCK_SIZE) ==
                std::string(FILE_BLOCK_SIZE, '\0'));
    EXPECT_EQ(check(), std::vector<std::string>{});
    ASSERT_EQ(remove("/huge"), 0);
    ASSERT_EQ(sync(), 0);
    remount();
    EXPECT_EQ(fs_free_blocks(), free_empty - 1); // the root's block stays
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// A file of FILE_SIZE_MAX with every block there, made on the disk by hand
// (writing a gigabyte through the model would take minutes): consecutive
// blocks from the start of the data area. The blocks at the ends a test cuts
// it to hold their index in their first word; the rest stay zeros, untouched.
constexpr uint32_t CUTS[] = {(FILE_DOUBLE_FIRST + 3 * N + 17) * FILE_BLOCK_SIZE - 5,
                             (FILE_DOUBLE_FIRST + 2 * N) * FILE_BLOCK_SIZE,
                             (FILE_INDIRECT_FIRST + 100) * FILE_BLOCK_SIZE + 1,
                             3 * FILE_BLOCK_SIZE};
constexpr uint32_t last_block(uint32_t size) {
    return (size + FILE_BLOCK_SIZE - 1) / FILE_BLOCK_SIZE - 1;
}

struct WholeGigabyte : BigFiles {
    EntryRef ref;
    uint32_t free_empty;
    std::vector<uint32_t> tables; // indirect, double-indirect, then those under it

    void SetUp() override {
        make_disk(GIB_DISK_BLOCKS);
        free_empty = fs_free_blocks();
        ASSERT_EQ(create("/whole", FILE_KIND_REGULAR), 0);
        ASSERT_EQ(sync(), 0);
        ASSERT_EQ(fs_lookup("/whole", &ref), 0);
        // The blocks of numbers first, side by side, then the data: the
        // model's medium then holds few chunks.
        uint32_t next_table = fs_superblock().data_start + 16;
        uint32_t next = next_table + 2 + FILE_DOUBLE_SLOTS;
        DiskEntry *e = disk_entry(ref);
        e->size = FILE_SIZE_MAX;
        auto data = [&](uint32_t index) {
            for (uint32_t size : CUTS) {
                if (last_block(size) == index) disk_words(next)[0] = index;
            }
            return next++;
        };
        for (uint32_t i = 0; i < FILE_DIRECT_BLOCKS; i++) e->direct[i] = data(i);
        e->indirect = next_table++;
        tables.push_back(e->indirect);
        for (uint32_t k = 0; k < N; k++) disk_words(e->indirect)[k] = data(FILE_INDIRECT_FIRST + k);
        e->double_indirect = next_table++;
        tables.push_back(e->double_indirect);
        for (uint32_t t = 0; t < FILE_DOUBLE_SLOTS; t++) {
            uint32_t table = next_table++;
            tables.push_back(table);
            disk_words(e->double_indirect)[t] = table;
            for (uint32_t k = 0; k < N && FILE_DOUBLE_FIRST + t * N + k < FILE_BLOCKS_MAX; k++) {
                disk_words(table)[k] = data(FILE_DOUBLE_FIRST + t * N + k);
            }
        }
        ASSERT_LE(next, fs_superblock().block_count);
        remount(); // marks the new blocks in the bitmap
        ASSERT_EQ(sync(), 0);
        ASSERT_EQ(check(), std::vector<std::string>{});
        ASSERT_EQ(fs_free_blocks(), free_empty - 1 - FILE_BLOCKS_MAX - tables.size());
    }
    uint32_t dirty_max() { return FS_REQUEST_DIRTY_MAX + fs_superblock().bitmap_blocks; }
};

TEST_F(WholeGigabyte, RemovingItTakesOneRequestAndOneCommit) {
    std::vector<std::string> before;
    for (uint32_t t : tables)
        before.emplace_back(reinterpret_cast<char *>(disk_words(t)), DISK_BLOCK_SIZE);
    ASSERT_EQ(remove("/whole"), 0);
    EXPECT_LE(cache_dirty_count(), dirty_max());
    EXPECT_LE(cache_dirty_count(), journal_capacity(fs_superblock()));
    EXPECT_EQ(header_writes([&] { ASSERT_EQ(sync(), 0); }), 2u);
    // The blocks of numbers went whole: not one was written.
    for (size_t i = 0; i < tables.size(); i++) {
        EXPECT_TRUE(before[i] ==
                    std::string(reinterpret_cast<char *>(disk_words(tables[i])), DISK_BLOCK_SIZE))
            << "block of numbers " << tables[i];
    }
    EXPECT_EQ(fs_free_blocks(), free_empty - 1);
    remount();
    EXPECT_EQ(fs_free_blocks(), free_empty - 1);
    EXPECT_EQ(check(), std::vector<std::string>{});
    EXPECT_EQ(open("/whole", OPEN_READ), ERR_NOT_FOUND);
}

// Cut short at each level: inside an indirect block under the double one,
// at the start of one, inside the indirect block, among the direct ones.
TEST_F(WholeGigabyte, CuttingItShortAtEachLevelKeepsWhatIsLeft) {
    for (uint32_t size : CUTS) {
        SCOPED_TRACE(size);
        int32_t id = open("/whole", OPEN_WRITE);
        ASSERT_GE(id, 0);
        ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, size).value, 0);
        EXPECT_LE(cache_dirty_count(), dirty_max());
        EXPECT_EQ(header_writes([&] { ASSERT_EQ(close(id), 0); }), 2u);
        remount();
        EXPECT_EQ(check(), std::vector<std::string>{});
        uint32_t kept = (size + FILE_BLOCK_SIZE - 1) / FILE_BLOCK_SIZE;
        EXPECT_EQ(fs_free_blocks(), free_empty - 1 - kept - tables_for(kept));
        // The last block kept is still the one it was, zeros past the end.
        std::string last = block_at("/whole", (kept - 1) * FILE_BLOCK_SIZE);
        uint32_t index;
        std::memcpy(&index, last.data(), sizeof index);
        EXPECT_EQ(index, kept - 1);
        uint32_t tail = size % FILE_BLOCK_SIZE;
        if (tail != 0) {
            EXPECT_TRUE(last.substr(tail) == std::string(FILE_BLOCK_SIZE - tail, '\0'));
        }
    }
    // Grown again, the freed part reads as zeros.
    int32_t id = open("/whole", OPEN_WRITE);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, FILE_SIZE_MAX).value, 0);
    ASSERT_EQ(close(id), 0);
    EXPECT_TRUE(block_at("/whole", FILE_SIZE_MAX - FILE_BLOCK_SIZE) ==
                std::string(FILE_BLOCK_SIZE, '\0'));
    EXPECT_TRUE(block_at("/whole", (FILE_DOUBLE_FIRST + 3 * N + 16) * FILE_BLOCK_SIZE) ==
                std::string(FILE_BLOCK_SIZE, '\0'));
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// A growth counts the blocks of numbers it needs: one block more than the disk
// holds is refused with the size as it was; the most it holds is taken, and
// every block of it can then be written.
TEST_F(BigFiles, AGrowthTheDiskCannotHoldIsRefusedWithTheSizeKept) {
    make_disk(2600);
    ASSERT_EQ(create("/f", FILE_KIND_REGULAR), 0);
    ASSERT_EQ(sync(), 0);
    uint32_t room = fs_free_blocks();
    uint32_t n = 0;
    while (n + 1 + tables_for(n + 1) <= room) n++;
    ASSERT_GT(n, FILE_DOUBLE_FIRST + N) << "two indirect blocks under the double one";
    ASSERT_LE(n + 1, room) << "the data alone would fit: only the tables make it too big";
    int32_t id = open("/f", OPEN_READ_WRITE);
    ASSERT_GE(id, 0);
    for (uint32_t size : {FILE_SIZE_MAX, (n + 1) * FILE_BLOCK_SIZE, n * FILE_BLOCK_SIZE + 1}) {
        EXPECT_EQ(file_request(DEPOTREQ_SET_SIZE, id, size).value, ERR_DISK_FULL) << size;
    }
    EXPECT_EQ(file_request(DEPOTREQ_SET_SIZE, id, FILE_SIZE_MAX + 1).value, ERR_FILE_TOO_BIG);
    EXPECT_EQ(size_of("/f"), 0u);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, n * FILE_BLOCK_SIZE).value, 0);
    ASSERT_EQ(close(id), 0);
    EntryRef ref;
    ASSERT_EQ(fs_lookup("/f", &ref), 0);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t b;
        ASSERT_EQ(fs_file_block(ref, i, true, &b), 0) << "block " << i;
        if (i % 32 == 31) {
            ASSERT_EQ(sync(), 0);
        }
    }
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(fs_free_blocks(), 0u);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// --- the log checks what it replays ---

struct TornLog : BigFiles {
    Tree before, after;
    Medium cut; // the disk with the transaction committed and nothing home

    void SetUp() override {
        BigFiles::SetUp();
        ASSERT_EQ(write_file("/a", pattern(1, 5 * FILE_BLOCK_SIZE)), 0);
        ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
        ASSERT_EQ(sync(), 0);
        before = read_tree(*this);
        int32_t id = open("/a", OPEN_WRITE);
        ASSERT_GE(id, 0);
        ASSERT_EQ(write_at(id, 2 * FILE_BLOCK_SIZE, pattern(2, 100)), 0);
        ASSERT_EQ(create("/d/new", FILE_KIND_REGULAR), 0);
        // The power goes right after the header: its slots are written, none home.
        uint32_t n = cache_dirty_count();
        ASSERT_GE(n, 2u);
        ata.writes_until_cut = ata.sector_writes + (n + 1) * DISK_SECTORS_PER_BLOCK;
        ASSERT_EQ(sync(), 0);
        ata.writes_until_cut = UINT64_MAX;
        cut = ata.sectors;
        remount();
        after = read_tree(*this);
        ASSERT_NE(after, before); // the commit is replayed from the log
        ASSERT_EQ(check(), std::vector<std::string>{});
    }
    uint8_t *slot(uint32_t i) {
        return &ata.sectors[(fs_superblock().log_start + i) * DISK_BLOCK_SIZE];
    }
};

TEST_F(TornLog, ACommittedHeaderOverDamagedSlotsIsNotReplayed) {
    struct Case {
        const char *what;
        void (*damage)(TornLog &);
    };
    const Case cases[] = {
        {"a sector of a slot never written",
         [](TornLog &t) { std::memset(t.slot(1) + 3 * DISK_SECTOR_SIZE, 0, DISK_SECTOR_SIZE); }},
        {"two slots written to each other's place",
         [](TornLog &t) { std::swap_ranges(t.slot(0), t.slot(0) + DISK_BLOCK_SIZE, t.slot(1)); }},
        {"one bit of the last slot", [](TornLog &t) {
             const auto *h = reinterpret_cast<const LogHeader *>(&ata.sectors[DISK_BLOCK_SIZE]);
             t.slot(h->count - 1)[DISK_BLOCK_SIZE - 1] ^= 0x80;
         }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ata.sectors = cut;
        c.damage(*this);
        remount();
        EXPECT_EQ(read_tree(*this), before);
        EXPECT_EQ(check(), std::vector<std::string>{});
        // The header is cleared, and the disk takes new commits.
        EXPECT_EQ(reinterpret_cast<const LogHeader *>(&ata.sectors[DISK_BLOCK_SIZE])->count, 0u);
        ASSERT_EQ(write_file("/d/later", "x"), 0);
        remount();
        Tree later = before;
        later["/d/later"] = Node{false, "x"};
        EXPECT_EQ(read_tree(*this), later);
        EXPECT_EQ(check(), std::vector<std::string>{});
    }
}

// --- versions ---

TEST_F(BigFiles, AVersionOneDiskMountsReplaysItsLogAndIsMarkedTwoByItsFirstCommit) {
    ASSERT_EQ(write_file("/a", pattern(1, 3 * FILE_BLOCK_SIZE)), 0);
    EntryRef ref;
    ASSERT_EQ(fs_lookup("/a", &ref), 0);
    auto *sb = reinterpret_cast<Superblock *>(ata.sectors.data());
    sb->version = 1;
    // A version-1 commit of /a's second block, not home yet: no sums, the
    // checksum over the header alone.
    uint32_t home = disk_entry(ref)->direct[1];
    std::string fresh = pattern(5, FILE_BLOCK_SIZE);
    std::memcpy(&ata.sectors[sb->log_start * DISK_BLOCK_SIZE], fresh.data(), FILE_BLOCK_SIZE);
    auto *h = reinterpret_cast<LogHeader *>(&ata.sectors[DISK_BLOCK_SIZE]);
    *h = LogHeader{};
    h->magic = LOG_MAGIC;
    h->sequence = 7;
    h->count = 1;
    h->blocks[0] = home;
    h->checksum = log_checksum_v1(*h);
    ASSERT_NE(h->checksum, log_checksum(*h));
    remount();
    EXPECT_TRUE(read("/a") == pattern(1, FILE_BLOCK_SIZE) + fresh +
                                  pattern(1, 3 * FILE_BLOCK_SIZE).substr(2 * FILE_BLOCK_SIZE));
    EXPECT_EQ(check(), std::vector<std::string>{});
    // Reading commits nothing: still version 1.
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(sb->version, 1u);
    ASSERT_EQ(write_file("/b", "new"), 0);
    EXPECT_EQ(sb->version, DISK_VERSION);
    remount();
    EXPECT_EQ(fs_superblock().version, DISK_VERSION);
    EXPECT_EQ(read("/b"), "new");
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(BigFiles, OtherVersionsAreRefusedAndSaySo) {
    for (uint32_t version : {0u, DISK_VERSION + 1, 0x10001u}) {
        SCOPED_TRACE(version);
        make_disk(256, FS_LOG_BLOCKS_MIN);
        reinterpret_cast<Superblock *>(ata.sectors.data())->version = version;
        EXPECT_EQ(server_start(), ERR_BAD_DISK_VERSION);
        EXPECT_EQ(open("/", OPEN_READ), ERR_BAD_DISK_VERSION); // every request says why
        std::vector<std::string> found = check();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0].find("format version"), std::string::npos) << found[0];
    }
    EXPECT_STREQ(error_name(ERR_BAD_DISK_VERSION), "disk version not supported");
}

// Entries the check refuses in the double-indirect part of a file.
TEST_F(BigFiles, TheCheckFindsDamageUnderTheDoubleIndirectBlock) {
    make_disk(4096);
    uint32_t blocks = FILE_DOUBLE_FIRST + N + 2; // two indirect blocks under the double one
    ASSERT_EQ(write_file("/big", pattern(3, blocks * FILE_BLOCK_SIZE)), 0);
    ASSERT_EQ(write_file("/small", pattern(4, FILE_BLOCK_SIZE)), 0);
    ASSERT_EQ(check(), std::vector<std::string>{});
    EntryRef big, small;
    ASSERT_EQ(fs_lookup("/big", &big), 0);
    ASSERT_EQ(fs_lookup("/small", &small), 0);
    Medium sound = ata.sectors;
    struct Case {
        const char *what;
        void (*damage)(DiskEntry *big, DiskEntry *small);
        const char *finding;
    };
    const Case cases[] = {
        {"a data block shared with another file",
         [](DiskEntry *b, DiskEntry *s) {
             disk_words(disk_words(b->double_indirect)[1])[0] = s->direct[0];
         },
         "already used elsewhere"},
        {"an indirect block under it shared with the file's own indirect block",
         [](DiskEntry *b, DiskEntry *) { disk_words(b->double_indirect)[1] = b->indirect; },
         "already used elsewhere"},
        {"numbers past the largest file",
         [](DiskEntry *b, DiskEntry *) {
             disk_words(b->double_indirect)[FILE_DOUBLE_SLOTS] = b->direct[0];
         },
         "past the largest file"},
        {"a double-indirect block on a small file",
         [](DiskEntry *b, DiskEntry *s) {
             s->double_indirect = b->double_indirect;
             b->double_indirect = 0;
         },
         "past the end of the file"},
        {"a double-indirect block outside the data area",
         [](DiskEntry *b, DiskEntry *) { b->double_indirect = 3; }, "outside the data area"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ata.sectors = sound;
        c.damage(disk_entry(big), disk_entry(small));
        std::vector<std::string> found = check();
        bool named = false;
        for (const std::string &f : found) named |= f.find(c.finding) != std::string::npos;
        EXPECT_TRUE(named) << (found.empty() ? "no finding" : found[0]);
        // The server mounts it, and reads what it can without following the damage.
        remount();
        std::string bytes;
        int32_t r = read_file("/big", &bytes);
        EXPECT_TRUE(r == 0 || r == ERR_CORRUPT) << r;
    }
}

} // namespace
