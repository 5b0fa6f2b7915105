// A disk with a write cache: between two flushes it may put any of the writes
// since the last flush on the medium, in any order, and lose the rest at a
// power cut. A workload runs with every write and flush recorded; then, at
// each flush, every state the cache could have left (the disk as of the last
// flush plus any subset of the writes since) is mounted and must be sound and
// hold every step that had returned.
#include <random>

#include "tests/fs/fs_model.h"

namespace {

// Windows of up to this many writes are tried with every subset; longer ones
// with a seeded sample and every prefix and suffix.
constexpr size_t ALL_SUBSETS_UP_TO = 12;
constexpr size_t SAMPLED_SUBSETS = 256;

struct WriteCache : FsFixture {
    std::vector<Tree> states; // the tree after each step of the workload
    std::vector<size_t> ends; // records taken when each step had returned

    // Every step ends in a commit: a close of a written file, or a sync.
    void workload() {
        Tree model;
        states.assign(1, model);
        ends.assign(1, ata.records.size());
        auto done = [&] {
            states.push_back(model);
            ends.push_back(ata.records.size());
        };
        auto write = [&](const std::string &path, uint32_t seed, size_t n) {
            std::string bytes = pattern(seed, n);
            ASSERT_EQ(write_file(path, bytes), 0) << path;
            model[path] = Node{false, bytes};
            done();
        };
        auto make = [&](const std::string &path, uint32_t kind) {
            ASSERT_EQ(create(path, kind), 0) << path;
            ASSERT_EQ(sync(), 0);
            model[path] = Node{kind == FILE_KIND_DIR, ""};
            done();
        };
        auto drop = [&](const std::string &path) {
            ASSERT_EQ(remove(path), 0) << path;
            ASSERT_EQ(sync(), 0);
            model.erase(path);
            done();
        };
        make("/d", FILE_KIND_DIR);
        write("/a", 1, 3000);
        write("/d/b", 2, 2 * FILE_BLOCK_SIZE + 17);
        write("/a", 3, 900);
        drop("/d/b");
        make("/e", FILE_KIND_DIR);
        make("/e/empty", FILE_KIND_REGULAR);
        write("/d/c", 4, 5 * FILE_BLOCK_SIZE);
        drop("/a");
        write("/d/c", 5, 13 * FILE_BLOCK_SIZE + 5);
        write("/e/g", 6, 100);
        drop("/e/empty");
        write("/a", 7, FILE_BLOCK_SIZE);
    }
};

void land(Medium &disk, const AtaRecord &w) {
    for (size_t off = 0; off < w.bytes.size(); off += DISK_SECTOR_SIZE) {
        std::memcpy(&disk[static_cast<size_t>(w.lba) * DISK_SECTOR_SIZE + off], &w.bytes[off],
                    DISK_SECTOR_SIZE);
    }
}

// The subsets of n writes to try, each as a mask over the writes in order.
std::vector<std::vector<bool>> subsets(size_t n, std::mt19937 &rng) {
    std::vector<std::vector<bool>> all;
    if (n <= ALL_SUBSETS_UP_TO) {
        for (uint32_t m = 0; m < (1u << n); m++) {
            std::vector<bool> s(n);
            for (size_t k = 0; k < n; k++) s[k] = (m >> k) & 1;
            all.push_back(s);
        }
        return all;
    }
    for (size_t i = 0; i < SAMPLED_SUBSETS; i++) {
        std::vector<bool> s(n);
        for (size_t k = 0; k < n; k++) s[k] = rng() & 1;
        all.push_back(s);
    }
    for (size_t len = 0; len <= n; len++) {
        std::vector<bool> prefix(n), suffix(n);
        for (size_t k = 0; k < len; k++) {
            prefix[k] = true;
            suffix[n - 1 - k] = true;
        }
        all.push_back(prefix);
        all.push_back(suffix);
    }
    return all;
}

TEST_F(WriteCache, EveryStateTheCacheCouldLeaveHoldsWhatWasCommitted) {
    make_disk(256, FS_LOG_BLOCKS_MIN);
    Medium durable = ata.sectors;
    ata.records.clear();
    ata.recording = true;
    ASSERT_NO_FATAL_FAILURE(workload());
    ata.recording = false;
    std::vector<AtaRecord> records = std::move(ata.records);

    std::mt19937 rng(20);
    size_t tried = 0, windows = 0, bad = 0;
    size_t start = 0; // first write since the last flush
    // Each flush closes a window; so does the end of the run.
    for (size_t i = 0; i <= records.size(); i++) {
        if (i < records.size() && !records[i].flush) continue;
        windows++;
        // Steps that returned before this flush was issued must all survive;
        // the one in progress may or may not have.
        size_t last_done = 0;
        while (last_done + 1 < ends.size() && ends[last_done + 1] <= i) last_done++;
        size_t n = i - start;
        for (const std::vector<bool> &mask : subsets(n, rng)) {
            tried++;
            ata.sectors = durable;
            for (size_t k = 0; k < n; k++) {
                if (mask[k]) land(ata.sectors, records[start + k]);
            }
            std::string where = "writes " + std::to_string(start) + ".." + std::to_string(i) +
                                " (after step " + std::to_string(last_done) + "), kept:";
            for (size_t k = 0; k < n; k++) {
                if (mask[k]) where += " " + std::to_string(start + k);
            }
            int32_t mounted = server_start();
            std::vector<std::string> faults = mounted == 0 ? check() : std::vector<std::string>{};
            bool ok = mounted == 0 && faults.empty();
            if (ok) {
                Tree found = read_tree(*this);
                ok = found == states[last_done] ||
                     (last_done + 1 < states.size() && found == states[last_done + 1]);
            }
            if (!ok && ++bad <= 5) {
                ADD_FAILURE() << where << ": mount " << mounted << ", "
                              << (faults.empty() ? "no check faults" : faults[0])
                              << "; not the state of that step or the next";
            }
        }
        for (size_t k = start; k < i; k++) land(durable, records[k]);
        start = i + 1;
    }
    EXPECT_EQ(bad, 0u) << "of " << tried << " states";
    std::printf("%zu write-cache states over %zu windows, %zu records\n", tried, windows,
                records.size());
}

} // namespace
