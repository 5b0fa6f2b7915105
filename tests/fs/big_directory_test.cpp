// Names in directories of more than four blocks, where the server keeps where
// it found each name: every lookup answers as a scan of the directory would,
// whatever happened to the entry since (removed, its slot taken by another
// name, renamed, replaced, its directory removed and made anew at the same
// place, changes lost to a power cut). Paths are longer than the server's
// kept paths, so every open walks.
#include <string>

#include "tests/fs/fs_fixture.h"

namespace {

constexpr uint32_t FILES = 100; // seven blocks of entries

std::string name(uint32_t i) {
    return "a-name-long-enough-not-to-be-kept-" + std::to_string(i);
}

struct BigDirectory : FsFixture {
    Reply rename_request(const std::string &from, const std::string &to) {
        auto *r = reinterpret_cast<RenameRequest *>(request);
        std::memcpy(r->from, from.c_str(), std::min(from.size() + 1, DEPOTREQ_PATH_SIZE));
        std::memcpy(r->to, to.c_str(), std::min(to.size() + 1, DEPOTREQ_PATH_SIZE));
        return server_handle(CLIENT, DEPOTREQ_RENAME, request);
    }

    // dir with the files name(first) .. name(first + count - 1), each holding
    // its own name, made in the order given.
    void fill(const std::string &dir, uint32_t first, uint32_t count, bool reverse = false) {
        ASSERT_EQ(create(dir, FILE_KIND_DIR), 0) << dir;
        for (uint32_t k = 0; k < count; k++) {
            uint32_t i = first + (reverse ? count - 1 - k : k);
            ASSERT_EQ(write_file(dir + "/" + name(i), name(i)), 0) << i;
        }
    }

    // Each of the names opened twice: the second time where the first found it.
    void expect_files(const std::string &dir, uint32_t first, uint32_t count) {
        for (uint32_t pass = 0; pass < 2; pass++) {
            for (uint32_t i = first; i < first + count; i++) {
                EXPECT_EQ(read(dir + "/" + name(i)), name(i)) << dir << " " << i;
            }
        }
    }

    void expect_missing(const std::string &path) {
        for (uint32_t pass = 0; pass < 2; pass++) {
            std::string bytes;
            EXPECT_EQ(read_file(path, &bytes), ERR_NOT_FOUND) << path;
        }
    }
};

TEST_F(BigDirectory, EveryNameIsFoundAgainWithItsOwnFile) {
    fill("/d", 0, FILES);
    expect_files("/d", 0, FILES);
    expect_missing("/d/" + name(FILES));
    EXPECT_TRUE(check().empty());
}

TEST_F(BigDirectory, ARemovedEntryIsNotFoundThoughAnotherNameTakesItsSlot) {
    fill("/d", 0, FILES);
    expect_files("/d", 0, FILES);
    for (uint32_t i = 10; i < 20; i++) ASSERT_EQ(remove("/d/" + name(i)), 0);
    for (uint32_t i = 10; i < 20; i++) expect_missing("/d/" + name(i));
    // The freed slots are the first free ones: the new names take them.
    for (uint32_t i = 1000; i < 1010; i++) ASSERT_EQ(write_file("/d/" + name(i), name(i)), 0);
    expect_files("/d", 1000, 10);
    for (uint32_t i = 10; i < 20; i++) expect_missing("/d/" + name(i));
    // An old name made again, elsewhere in the directory now.
    ASSERT_EQ(write_file("/d/" + name(15), "again"), 0);
    EXPECT_EQ(read("/d/" + name(15)), "again");
    expect_files("/d", 0, 10);
    expect_files("/d", 20, FILES - 20);
    EXPECT_TRUE(check().empty());
}

TEST_F(BigDirectory, RenamedAndReplacedEntriesAreFoundUnderTheirNewNames) {
    fill("/d", 0, FILES);
    fill("/e", FILES, FILES);
    expect_files("/d", 0, FILES);
    expect_files("/e", FILES, FILES);
    ASSERT_EQ(rename_request("/d/" + name(3), "/d/" + name(5000)).value, 0);  // where it lies
    ASSERT_EQ(rename_request("/d/" + name(4), "/e/" + name(4)).value, 0);     // to the other
    ASSERT_EQ(rename_request("/d/" + name(5), "/d/" + name(6)).value, 0);     // over another
    ASSERT_EQ(rename_request("/e/" + name(FILES), "/d/" + name(7)).value, 0); // over, from /e
    expect_missing("/d/" + name(3));
    expect_missing("/d/" + name(4));
    expect_missing("/d/" + name(5));
    expect_missing("/e/" + name(FILES));
    EXPECT_EQ(read("/d/" + name(5000)), name(3));
    EXPECT_EQ(read("/e/" + name(4)), name(4));
    EXPECT_EQ(read("/d/" + name(6)), name(5));
    EXPECT_EQ(read("/d/" + name(7)), name(FILES));
    expect_files("/d", 8, FILES - 8);
    expect_files("/e", FILES + 1, FILES - 1);
    EXPECT_TRUE(check().empty());
}

TEST_F(BigDirectory, ADirectoryMadeAnewAtTheSamePlaceHoldsOnlyItsOwnNames) {
    fill("/d", 0, FILES);
    expect_files("/d", 0, FILES);
    for (uint32_t i = 0; i < FILES; i++) ASSERT_EQ(remove("/d/" + name(i)), 0);
    ASSERT_EQ(remove("/d"), 0);
    // Half the old names again, in the other order: each in another slot of
    // blocks the old directory had.
    fill("/d", 0, FILES / 2, true);
    fill("/d/../e", FILES / 2, FILES / 2); // a second big directory beside it
    expect_files("/d", 0, FILES / 2);
    for (uint32_t i = FILES / 2; i < FILES; i++) expect_missing("/d/" + name(i));
    expect_files("/e", FILES / 2, FILES / 2);
    EXPECT_TRUE(check().empty());
}

TEST_F(BigDirectory, NamesLostToAPowerCutAreNotFound) {
    fill("/d", 0, FILES);
    ASSERT_EQ(sync(), 0);
    // Made, then found where they lie, but never committed.
    for (uint32_t i = FILES; i < FILES + 20; i++) {
        ASSERT_EQ(create("/d/" + name(i), FILE_KIND_REGULAR), 0);
    }
    for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(remove("/d/" + name(i)), 0);
    for (uint32_t i = FILES; i < FILES + 20; i++) {
        std::string bytes;
        ASSERT_EQ(read_file("/d/" + name(i), &bytes), 0);
    }
    remount();
    for (uint32_t i = FILES; i < FILES + 20; i++) expect_missing("/d/" + name(i));
    expect_files("/d", 0, FILES);
    EXPECT_TRUE(check().empty());
}

// Names that are prefixes of others, or share their last bytes, in a small
// directory (scanned) and in a big one (hinted).
TEST_F(BigDirectory, NamesThatShareTheirStartsOrEndsAreToldApart) {
    const char *const names[] = {"a", "ab", "abc", "abcd", "b", "bc", "xbc", "abd", "cd"};
    fill("/d", 0, FILES);
    ASSERT_EQ(create("/s", FILE_KIND_DIR), 0);
    for (const char *dir : {"/s/", "/d/"}) {
        for (const char *n : names) ASSERT_EQ(write_file(dir + std::string(n), n), 0) << n;
        for (uint32_t pass = 0; pass < 2; pass++) {
            for (const char *n : names) EXPECT_EQ(read(dir + std::string(n)), n) << dir << n;
        }
        for (const char *n : {"c", "abcde", "bcd", "d", "xb"}) expect_missing(dir + std::string(n));
    }
    EXPECT_TRUE(check().empty());
}

} // namespace
