// Seeded random file operations against a model, compared after every step.
// Remounts drop what was never committed, so the model keeps the state of
// the last commit (close of a written file, sync) beside the current one.
// Replay a failure with FS_RANDOM_SEED=<seed>.
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/fs/fs_model.h"

namespace {

struct RandomRun : FsFixture {
    std::mt19937 rng;
    Tree model, durable;
    // Resizes now and then to sizes about the start of the double-indirect
    // range and across two indirect blocks under it, with a few blocks
    // written in the file after each resize.
    bool far = false;

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    std::vector<std::string> paths(bool dirs_only) {
        std::vector<std::string> out;
        if (dirs_only) out.push_back("/");
        for (const auto &[path, node] : model) {
            if (!dirs_only || node.dir) out.push_back(path);
        }
        return out;
    }
    std::string any(bool dirs_only) {
        std::vector<std::string> all = paths(dirs_only);
        return all.empty() ? std::string("/") : all[pick(static_cast<uint32_t>(all.size()))];
    }
    // The same path spelt another way now and then.
    std::string spelling(const std::string &path) {
        switch (pick(6)) {
        case 0: return path.substr(1); // relative: from the root
        case 1: return "/." + path;
        case 2: return "/nothing/.." + path; // fails: /nothing is missing
        case 3: return path == "/" ? path : path + "/";
        default: return path;
        }
    }
    std::string new_name() {
        static const char *names[] = {"a", "b", "c", "d", "e"};
        return pick(20) == 0 ? std::string(FILE_NAME_MAX - 1, 'z') : names[pick(5)];
    }
    bool has_children(const std::string &dir) {
        std::string prefix = dir + "/";
        auto it = model.lower_bound(prefix);
        return it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }

    void step() {
        uint32_t op = pick(100);
        if (op < 15) { // create a file or a directory
            std::string path = child_path(any(true), new_name());
            bool dir = pick(2) == 0;
            std::string spelt = spelling(path);
            int32_t expect = model.count(path) ? ERR_EXISTS : 0;
            if (spelt.find("/nothing/") != std::string::npos) expect = ERR_NOT_FOUND;
            ASSERT_EQ(create(spelt, dir ? FILE_KIND_DIR : FILE_KIND_REGULAR), expect) << spelt;
            if (expect == 0) model[path] = Node{dir, ""};
        } else if (op < 45) { // write a whole file, new or old
            std::string path = pick(2) ? any(false) : child_path(any(true), new_name());
            if (path == "/") return; // nothing to pick yet
            if (model.count(path) && model[path].dir) {
                ASSERT_EQ(open(path, OPEN_REWRITE), ERR_IS_DIR);
                return;
            }
            uint32_t sizes[] = {0, 1, 4095, 4096, 9000, 12 * 4096 + 5};
            std::string bytes = pattern(pick(1u << 30), sizes[pick(6)] + pick(100));
            ASSERT_EQ(write_file(path, bytes), 0) << path;
            model[path] = Node{false, bytes};
            durable = model;
        } else if (op < 55) { // resize
            std::string path = any(false);
            if (!model.count(path) || model[path].dir) return;
            uint32_t size = pick(14 * 4096);
            if (far && pick(2) == 0) {
                size = (FILE_DOUBLE_FIRST - 16) * 4096 +
                       pick((2 * BLOCK_NUMBERS_PER_BLOCK + 32) * 4096);
            }
            int32_t id = open(spelling(path), OPEN_READ_WRITE);
            if (id == ERR_NOT_FOUND) return; // the spelling through /nothing
            ASSERT_GE(id, 0) << path;
            ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, size).value, 0);
            std::string &bytes = model[path].bytes;
            bytes.resize(size, '\0');
            for (int k = 0; far && size > 0 && k < 3; k++) { // a few blocks written in it
                uint32_t offset = pick(size) / FILE_BLOCK_SIZE * FILE_BLOCK_SIZE;
                uint32_t n = std::min<uint32_t>(FILE_BLOCK_SIZE, size - offset);
                std::string block = pattern(pick(1u << 30), n);
                Reply m = file_request(DEPOTREQ_MAP, id, offset);
                ASSERT_EQ(m.value, 0) << path << " at " << offset;
                std::memcpy(const_cast<uint8_t *>(m.page), block.data(), n);
                ASSERT_EQ(file_request(DEPOTREQ_DIRTY, id, offset).value, 0);
                bytes.replace(offset, n, block);
            }
            ASSERT_EQ(close(id), 0);
            durable = model;
        } else if (op < 70) { // remove
            std::string path = any(false);
            if (path == "/") return;
            int32_t expect = !model.count(path)                      ? ERR_NOT_FOUND
                             : model[path].dir && has_children(path) ? ERR_NOT_EMPTY
                                                                     : 0;
            ASSERT_EQ(remove(path), expect) << path;
            if (expect == 0) model.erase(path);
        } else if (op < 78) {
            ASSERT_EQ(sync(), 0);
            durable = model;
        } else if (op < 83) { // a power cut: what was committed stays
            remount();
            model = durable;
        } else { // a missing file
            std::string path = child_path(any(true), "missing");
            ASSERT_EQ(open(path, OPEN_READ), ERR_NOT_FOUND);
        }
    }

    void run(uint32_t seed, uint32_t steps) {
        if (const char *s = std::getenv("FS_RANDOM_SEED")) seed = std::strtoul(s, nullptr, 0);
        std::printf("seed %u (FS_RANDOM_SEED=%u replays it)\n", seed, seed);
        rng.seed(seed);
        for (uint32_t i = 0; i < steps; i++) {
            ASSERT_NO_FATAL_FAILURE(step()) << "step " << i;
            ASSERT_EQ(read_tree(*this), model) << "after step " << i;
            // The disk as committed is sound at every step; with far sizes,
            // blocks of numbers partly kept are checked as they change.
            if (far) {
                ASSERT_EQ(check(), std::vector<std::string>{}) << "after step " << i;
            }
        }
        std::printf("%zu files and directories at the end\n", model.size());
        ASSERT_EQ(sync(), 0);
        EXPECT_EQ(check(), std::vector<std::string>{});
    }
};

TEST_F(RandomRun, AgreesWithTheModelSeed1) {
    run(1, 1500);
}
TEST_F(RandomRun, AgreesWithTheModelSeed2) {
    run(2, 1500);
}
TEST_F(RandomRun, AgreesWithTheModelPastTheIndirectBlock) {
    make_disk(8192);
    far = true;
    run(3, 600);
}

} // namespace
