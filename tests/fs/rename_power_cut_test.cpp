// A rename is one transaction: a run of renames (into a directory that must
// grow, over a file with an indirect block, a directory with its files, one
// within its directory) is cut off after every single sector write, and, on
// a disk with a write cache, left as any subset of the writes between two
// flushes. Each time the remount must pass the check and hold the tree as
// it was before the rename in progress or after it: every file under exactly
// one of its two names, its bytes whole.
#include <random>

#include "tests/fs/fs_model.h"

namespace {

struct RenamePowerCut : FsFixture {
    Tree model;
    Medium before; // the disk with the tree made and committed

    void SetUp() override {
        make_disk(512, FS_LOG_BLOCKS_MIN);
        auto file = [&](const std::string &path, const std::string &bytes) {
            ASSERT_EQ(write_file(path, bytes), 0) << path;
            model[path] = Node{false, bytes};
        };
        auto dir = [&](const std::string &path) {
            ASSERT_EQ(create(path, FILE_KIND_DIR), 0) << path;
            model[path] = Node{true, ""};
        };
        dir("/d");
        file("/d/f", pattern(1, 2 * FILE_BLOCK_SIZE + 300));
        file("/d/keep", pattern(2, 50));
        dir("/e"); // empty, without a block: the first entry moved in grows it
        file("/g", pattern(3, 12 * FILE_BLOCK_SIZE)); // replaced: its indirect block goes
        ASSERT_EQ(sync(), 0);
        before = ata.sectors;
    }

    // The renames, each the tree it leaves; each commits before it returns.
    // `mark` runs after each one returns.
    template <typename Mark> void workload(std::vector<Tree> *states, Mark mark) {
        Tree t = model;
        states->assign(1, t);
        auto move = [&](const std::string &from, const std::string &to) {
            auto *r = reinterpret_cast<RenameRequest *>(request);
            std::strcpy(r->from, from.c_str());
            std::strcpy(r->to, to.c_str());
            ASSERT_EQ(server_handle(CLIENT, DEPOTREQ_RENAME, request).value, 0) << from;
            Tree next;
            for (const auto &[path, node] : t) {
                if (path == to) continue;
                bool under = path == from || path.rfind(from + "/", 0) == 0;
                next[under ? to + path.substr(from.size()) : path] = node;
            }
            t = next;
            states->push_back(t);
            mark();
        };
        move("/d/f", "/e/f");
        move("/e/f", "/g");
        move("/d", "/e/d");
        move("/g", "/h");
    }

    // Whether the disk as it stands mounts sound with one of the two trees.
    ::testing::AssertionResult holds(const Tree &a, const Tree &b) {
        if (int32_t r = server_start(); r != 0) {
            return ::testing::AssertionFailure() << "mount " << r;
        }
        std::vector<std::string> faults = check();
        if (!faults.empty()) return ::testing::AssertionFailure() << faults[0];
        Tree found = read_tree(*this);
        if (found != a && found != b) {
            return ::testing::AssertionFailure() << "neither the tree before nor the one after";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(RenamePowerCut, ACutAtEveryWriteLeavesOneNameOrTheOther) {
    std::vector<Tree> states;
    std::vector<uint64_t> ends; // sector writes when each rename had returned
    remount();                  // as each cut run starts
    ata.sector_writes = 0;
    ASSERT_NO_FATAL_FAILURE(workload(&states, [&] { ends.push_back(ata.sector_writes); }));
    uint64_t total = ata.sector_writes;
    ASSERT_GT(total, 0u);
    for (uint64_t cut = 0; cut < total; cut++) {
        SCOPED_TRACE("cut after write " + std::to_string(cut));
        ata.sectors = before;
        ata.writes_until_cut = UINT64_MAX;
        ASSERT_EQ(server_start(), 0);
        ata.sector_writes = 0;
        ata.writes_until_cut = cut;
        std::vector<Tree> ignored;
        ASSERT_NO_FATAL_FAILURE(workload(&ignored, [] {}));
        ata.writes_until_cut = UINT64_MAX;
        size_t done = 0; // renames that had returned before the cut
        while (done < ends.size() && ends[done] <= cut) done++;
        ASSERT_TRUE(holds(states[done], states[std::min(done + 1, states.size() - 1)]));
    }
    std::printf("%llu power cuts over four renames\n", static_cast<unsigned long long>(total));
}

// The same run on a disk that may keep any of the writes since the last
// flush: every subset of each window between two flushes.
TEST_F(RenamePowerCut, AWriteCacheLeavesOneNameOrTheOther) {
    std::vector<Tree> states;
    std::vector<size_t> ends; // records taken when each rename had returned
    remount();
    ata.records.clear();
    ata.recording = true;
    ASSERT_NO_FATAL_FAILURE(workload(&states, [&] { ends.push_back(ata.records.size()); }));
    ata.recording = false;
    std::vector<AtaRecord> records = std::move(ata.records);
    // Sector by sector: the medium is kept in chunks.
    auto land = [](Medium &disk, const AtaRecord &w) {
        for (size_t off = 0; off < w.bytes.size(); off += DISK_SECTOR_SIZE) {
            std::memcpy(&disk[static_cast<size_t>(w.lba) * DISK_SECTOR_SIZE + off], &w.bytes[off],
                        DISK_SECTOR_SIZE);
        }
    };
    Medium durable = before;
    size_t start = 0, tried = 0;
    for (size_t i = 0; i <= records.size(); i++) {
        if (i < records.size() && !records[i].flush) continue;
        size_t done = 0;
        while (done < ends.size() && ends[done] <= i) done++;
        size_t n = i - start;
        ASSERT_LE(n, 16u) << "a window too long to try every subset";
        for (uint32_t mask = 0; mask < (1u << n); mask++) {
            SCOPED_TRACE("writes " + std::to_string(start) + ".." + std::to_string(i) +
                         ", kept mask " + std::to_string(mask));
            ata.sectors = durable;
            for (size_t k = 0; k < n; k++) {
                if (mask >> k & 1) land(ata.sectors, records[start + k]);
            }
            tried++;
            ASSERT_TRUE(holds(states[done], states[std::min(done + 1, states.size() - 1)]));
        }
        for (size_t k = start; k < i; k++) land(durable, records[k]);
        start = i + 1;
    }
    std::printf("%zu write-cache states over %zu records\n", tried, records.size());
}

} // namespace
