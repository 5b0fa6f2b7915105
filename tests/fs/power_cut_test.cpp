// Power cuts on the ATA model: a fixed workload runs with the disk losing
// every sector write after the k-th; the remount must find a sound file
// system holding exactly the state of some commit no older than the last
// one that completed before the cut.
#include <random>

#include "tests/fs/fs_model.h"

namespace {

struct PowerCut : FsFixture {
    std::vector<Tree> states;   // the tree after each step of the workload
    std::vector<uint64_t> ends; // sector writes when each step had returned

    // Every step ends in a commit: a close of a written file, or a sync.
    void workload() {
        Tree model;
        states.assign(1, model);
        ends.assign(1, ata.sector_writes);
        auto done = [&] {
            states.push_back(model);
            ends.push_back(ata.sector_writes);
        };
        for (uint32_t i = 0; i < 24; i++) {
            std::string dir = i % 3 == 0 ? "/" : "/d";
            std::string path = child_path(dir, "f" + std::to_string(i % 7));
            if (i == 1) {
                ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
                ASSERT_EQ(sync(), 0);
                model["/d"] = Node{true, ""};
            } else if (i % 5 == 4 && model.count(path)) {
                ASSERT_EQ(remove(path), 0);
                ASSERT_EQ(sync(), 0);
                model.erase(path);
            } else {
                std::string bytes = pattern(i, (i * 5321) % (14 * 4096));
                ASSERT_EQ(write_file(path, bytes), 0);
                model[path] = Node{false, bytes};
            }
            done();
        }
    }
};

TEST_F(PowerCut, RecoveryFindsACommittedState) {
    Medium fresh = ata.sectors;
    ASSERT_NO_FATAL_FAILURE(workload());
    uint64_t total = ata.sector_writes - ends[0];

    // Cut points: seeded random ones over the whole run, and each commit's
    // last few writes (the header and what follows it).
    std::mt19937 rng(11);
    std::vector<uint64_t> cuts;
    for (int i = 0; i < 60; i++) cuts.push_back(ends[0] + rng() % (total + 1));
    for (uint64_t end : ends) {
        for (uint64_t back : {1, 8, 9, 16, 17}) {
            if (end >= ends[0] + back) cuts.push_back(end - back);
        }
    }
    for (uint64_t cut : cuts) {
        ata.sectors = fresh;
        ata.sector_writes = 0;
        ata.writes_until_cut = UINT64_MAX;
        ASSERT_EQ(server_start(), 0);
        ata.sector_writes = ends[0];
        ata.writes_until_cut = cut;
        ASSERT_NO_FATAL_FAILURE(workload());
        ata.writes_until_cut = UINT64_MAX;
        ASSERT_EQ(server_start(), 0) << "cut after write " << cut;
        ASSERT_EQ(check(), std::vector<std::string>{}) << "cut after write " << cut;

        size_t last_done = 0;
        while (last_done + 1 < ends.size() && ends[last_done + 1] <= cut) last_done++;
        Tree found = read_tree(*this);
        bool matches = found == states[last_done] ||
                       (last_done + 1 < states.size() && found == states[last_done + 1]);
        EXPECT_TRUE(matches) << "cut after write " << cut << ": not the state of step " << last_done
                             << " or the one after";
    }
    std::printf("%zu power cuts over %llu sector writes\n", cuts.size(),
                static_cast<unsigned long long>(total));
}

} // namespace
