// A file server over the ATA model, driven by request pages the way clients
// send them; helpers write and read whole files through open, map, dirty,
// set_size and close.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/check.h"
#include "fs/disk.h"
#include "fs/fs.h"
#include "fs/handlers.h"
#include "lib/depotreq.h"
#include "tests/fs/ata_model.h"

constexpr uint32_t CLIENT = 0x1001;
constexpr uint32_t OTHER_CLIENT = 0x1802;

struct FsFixture : ::testing::Test {
    alignas(PAGE_SIZE) uint8_t request[PAGE_SIZE] = {};

    void SetUp() override { make_disk(2048); }

    void make_disk(uint32_t blocks, uint32_t log_blocks = 0) {
        ata_reset(blocks);
        ASSERT_EQ(disk_init(), 0);
        ASSERT_EQ(fs_format(log_blocks), 0);
        ASSERT_EQ(server_start(), 0);
    }

    // As after a power cut: what is not committed is gone.
    void remount() { ASSERT_EQ(server_start(), 0); }

    Reply path_request(uint32_t type, const std::string &path, uint32_t arg = 0,
                       uint32_t client = CLIENT) {
        auto *r = reinterpret_cast<PathRequest *>(request);
        std::strncpy(r->path, path.c_str(), DEPOTREQ_PATH_SIZE);
        r->arg = arg;
        return server_handle(client, type, request);
    }
    Reply file_request(uint32_t type, uint32_t id, uint32_t arg = 0, uint32_t client = CLIENT) {
        auto *r = reinterpret_cast<FileRequest *>(request);
        r->file_id = id;
        r->arg = arg;
        return server_handle(client, type, request);
    }
    int32_t open(const std::string &path, uint32_t mode, uint32_t client = CLIENT) {
        return path_request(DEPOTREQ_OPEN, path, mode, client).value;
    }
    int32_t create(const std::string &path, uint32_t kind) {
        return path_request(DEPOTREQ_CREATE, path, kind).value;
    }
    int32_t remove(const std::string &path) { return path_request(DEPOTREQ_REMOVE, path).value; }
    int32_t close(int32_t id) { return file_request(DEPOTREQ_CLOSE, id).value; }
    int32_t sync() { return server_handle(CLIENT, DEPOTREQ_SYNC, nullptr).value; }

    // Writes the whole file as a client does: size, then each block mapped,
    // written and marked dirty; close makes it durable.
    int32_t write_file(const std::string &path, const std::string &bytes) {
        int32_t id = open(path, OPEN_REWRITE);
        if (id < 0) return id;
        int32_t r = file_request(DEPOTREQ_SET_SIZE, id, static_cast<uint32_t>(bytes.size())).value;
        for (uint32_t off = 0; r == 0 && off < bytes.size(); off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, id, off);
            if ((r = m.value) < 0) break;
            EXPECT_EQ(m.perm, FILE_MAP_PERM_WRITE);
            size_t n = std::min<size_t>(FILE_BLOCK_SIZE, bytes.size() - off);
            std::memcpy(const_cast<uint8_t *>(m.page), bytes.data() + off, n);
            r = file_request(DEPOTREQ_DIRTY, id, off).value;
        }
        int32_t c = close(id);
        return r < 0 ? r : c;
    }

    // The file's bytes, or the error of the first request that failed.
    int32_t read_file(const std::string &path, std::string *bytes) {
        Reply o = path_request(DEPOTREQ_OPEN, path, OPEN_READ);
        if (o.value < 0) return o.value;
        OpenReply info;
        std::memcpy(&info, o.page, sizeof info);
        bytes->clear();
        int32_t r = 0;
        for (uint32_t off = 0; off < info.size; off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, info.file_id, off);
            if ((r = m.value) < 0) break;
            EXPECT_EQ(m.perm, FILE_MAP_PERM_READ);
            size_t n = std::min<size_t>(FILE_BLOCK_SIZE, info.size - off);
            bytes->append(reinterpret_cast<const char *>(m.page), n);
        }
        int32_t c = close(static_cast<int32_t>(info.file_id));
        return r < 0 ? r : c;
    }
    std::string read(const std::string &path) {
        std::string bytes;
        EXPECT_EQ(read_file(path, &bytes), 0) << path;
        return bytes;
    }

    // The names in a directory, read the way clients read them: mapped blocks of DirEntry.
    std::vector<std::string> list(const std::string &path) {
        std::vector<std::string> names;
        Reply o = path_request(DEPOTREQ_OPEN, path, OPEN_READ);
        EXPECT_GE(o.value, 0) << path;
        if (o.value < 0) return names;
        OpenReply info;
        std::memcpy(&info, o.page, sizeof info);
        for (uint32_t off = 0; off < info.size; off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, info.file_id, off);
            EXPECT_EQ(m.value, 0);
            const auto *e = reinterpret_cast<const DirEntry *>(m.page);
            for (uint32_t i = 0; i < DIR_ENTRIES_PER_BLOCK; i++) {
                if (e[i].name[0] != '\0') names.push_back(e[i].name);
            }
        }
        close(static_cast<int32_t>(info.file_id));
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::string> &faults() {
        static std::vector<std::string> list;
        return list;
    }
    // The check's faults on the disk as it stands.
    std::vector<std::string> check() {
        faults().clear();
        EXPECT_EQ(disk_init(), 0);
        uint32_t n = fs_check([](const char *m) { faults().push_back(m); });
        EXPECT_EQ(n, faults().size());
        return faults();
    }
};

// Bytes that show where they came from: a seed and each position.
inline std::string pattern(uint32_t seed, size_t n) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}
