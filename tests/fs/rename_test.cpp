// Rename on the server: the rules for files and directories, each case on a
// fresh tree and checked again after a remount (a rename is committed before
// it answers); open files and running programs that follow the moved entry;
// a target that cannot be made; requests built to break it.
#include <set>

#include "fs/platform.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_model.h"

namespace {

struct Rename : FsFixture {
    Tree model;

    Reply rename_request(const std::string &from, const std::string &to) {
        auto *r = reinterpret_cast<RenameRequest *>(request);
        std::memcpy(r->from, from.c_str(), std::min(from.size() + 1, DEPOTREQ_PATH_SIZE));
        std::memcpy(r->to, to.c_str(), std::min(to.size() + 1, DEPOTREQ_PATH_SIZE));
        return server_handle(CLIENT, DEPOTREQ_RENAME, request);
    }
    int32_t rename(const std::string &from, const std::string &to) {
        return rename_request(from, to).value;
    }

    // /a /b files; /d holds x and sub/z; /e empty; /f holds y.
    void make_tree() {
        auto file = [&](const std::string &path, const std::string &bytes) {
            ASSERT_EQ(write_file(path, bytes), 0) << path;
            model[path] = Node{false, bytes};
        };
        auto dir = [&](const std::string &path) {
            ASSERT_EQ(create(path, FILE_KIND_DIR), 0) << path;
            model[path] = Node{true, ""};
        };
        file("/a", pattern(1, 3 * FILE_BLOCK_SIZE + 5));
        file("/b", pattern(2, 12 * FILE_BLOCK_SIZE)); // an indirect block to free when replaced
        dir("/d");
        file("/d/x", pattern(3, 100));
        dir("/d/sub");
        file("/d/sub/z", pattern(4, FILE_BLOCK_SIZE));
        dir("/e");
        dir("/f");
        file("/f/y", "y");
        ASSERT_EQ(sync(), 0);
    }

    // The model after a rename of `from` (and all below it) to `to`.
    static Tree renamed(const Tree &t, const std::string &from, const std::string &to) {
        if (from == to) return t;
        auto under = [](const std::string &path, const std::string &top) {
            return path == top || path.rfind(top + "/", 0) == 0;
        };
        Tree out;
        for (const auto &[path, node] : t) {
            if (under(path, to)) continue; // the target went
            out[path] = node;
        }
        Tree moved;
        for (const auto &[path, node] : out) {
            moved[under(path, from) ? to + path.substr(from.size()) : path] = node;
        }
        return moved;
    }

    static std::set<const uint8_t *> &mapped() {
        static std::set<const uint8_t *> pages;
        return pages;
    }
};

TEST_F(Rename, FilesAndDirectoriesFollowTheRules) {
    const std::string long_name(FILE_NAME_MAX, 'n');
    struct Case {
        const char *what;
        std::string from, to;
        int32_t result;
        std::string lands; // where the entry ends up, when `to` is not that path as written
    };
    const Case cases[] = {
        {"a file renamed in its directory", "/a", "/c", 0, ""},
        {"a file into another directory", "/a", "/d/a", 0, ""},
        {"a file out of a directory", "/d/x", "/x", 0, ""},
        {"a file replaces a file", "/a", "/b", 0, ""},
        {"a file replaces a file in another directory", "/b", "/f/y", 0, ""},
        {"a directory renamed, its entries with it", "/d", "/g", 0, ""},
        {"a directory into another", "/d/sub", "/f/sub", 0, ""},
        {"a directory to its parent's parent", "/d/sub", "/sub", 0, ""},
        {"a directory replaces an empty directory", "/d", "/e", 0, ""},
        {"a directory replaces an empty one beside it", "/f", "/e", 0, ""},
        {"a path through .. that leaves the directory", "/d/sub", "/d/sub/../sub2", 0, "/d/sub2"},
        {"a file onto itself", "/a", "/a", 0, ""},
        {"a file onto itself by another path", "/d/x", "/d/sub/../x", 0, "/d/x"},
        {"a directory onto itself", "/d", "/./d/", 0, "/d"},
        {"a directory onto a file", "/d", "/a", ERR_NOT_DIR, ""},
        {"a file onto a directory", "/a", "/e", ERR_IS_DIR, ""},
        {"a directory onto a directory with entries", "/e", "/f", ERR_NOT_EMPTY, ""},
        {"a directory into itself", "/d", "/d/new", ERR_INVALID, ""},
        {"a directory below itself", "/d", "/d/sub/new", ERR_INVALID, ""},
        {"a directory onto its own child", "/d", "/d/sub", ERR_INVALID, ""},
        {"a directory below itself through ..", "/d", "/f/../d/sub/new", ERR_INVALID, ""},
        {"the root", "/", "/r", ERR_INVALID, ""},
        {"onto the root", "/a", "/", ERR_INVALID, ""},
        {"a source ending in .", "/d/.", "/r", ERR_INVALID, ""},
        {"a source ending in ..", "/d/sub/..", "/r", ERR_INVALID, ""},
        {"onto ..", "/a", "/d/..", ERR_INVALID, ""},
        {"onto .", "/a", "/d/.", ERR_INVALID, ""},
        {"a missing source", "/nope", "/r", ERR_NOT_FOUND, ""},
        {"into a missing directory", "/a", "/nope/a", ERR_NOT_FOUND, ""},
        {"a source through a file", "/a/x", "/r", ERR_NOT_DIR, ""},
        {"a target through a file", "/b", "/a/x", ERR_NOT_DIR, ""},
        {"a target under a file's name", "/d", "/a/d", ERR_NOT_DIR, ""},
        {"a target name too long", "/a", "/" + long_name, ERR_NAME_TOO_LONG, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_disk(2048);
        model.clear();
        ASSERT_NO_FATAL_FAILURE(make_tree());
        Tree expected =
            c.result < 0 ? model : renamed(model, c.from, c.lands.empty() ? c.to : c.lands);
        EXPECT_EQ(rename(c.from, c.to), c.result);
        EXPECT_EQ(read_tree(*this), expected);
        remount();
        EXPECT_EQ(read_tree(*this), expected) << "after a remount";
        EXPECT_EQ(check(), std::vector<std::string>{});
    }
}

// An open file is named by where its entry lives: after a move it reads and
// writes the moved file, not whatever takes the entry's old place.
TEST_F(Rename, AnOpenFileFollowsItsEntry) {
    ASSERT_NO_FATAL_FAILURE(make_tree());
    int32_t id = open("/d/x", OPEN_READ_WRITE);
    ASSERT_GE(id, 0);
    int32_t dir = open("/d/sub", OPEN_READ);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(rename("/d/x", "/e/x"), 0);
    ASSERT_EQ(rename("/d/sub", "/f/sub"), 0);
    // A new file in /d takes a freed entry there, where x was.
    ASSERT_EQ(create("/d/new", FILE_KIND_REGULAR), 0);

    const std::string bytes = pattern(9, FILE_BLOCK_SIZE + 10);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, bytes.size()).value, 0);
    for (uint32_t off = 0; off < bytes.size(); off += FILE_BLOCK_SIZE) {
        Reply m = file_request(DEPOTREQ_MAP, id, off);
        ASSERT_EQ(m.value, 0);
        std::memcpy(const_cast<uint8_t *>(m.page), bytes.data() + off,
                    std::min<size_t>(FILE_BLOCK_SIZE, bytes.size() - off));
        ASSERT_EQ(file_request(DEPOTREQ_DIRTY, id, off).value, 0);
    }
    Reply m = file_request(DEPOTREQ_MAP, dir, 0);
    ASSERT_EQ(m.value, 0);
    EXPECT_STREQ(reinterpret_cast<const DirEntry *>(m.page)->name, "z");
    EXPECT_EQ(close(dir), 0);
    EXPECT_EQ(close(id), 0);

    EXPECT_EQ(read("/e/x"), bytes);
    EXPECT_EQ(read("/d/new"), "");
    EXPECT_EQ(list("/d"), std::vector<std::string>{"new"});
    remount();
    EXPECT_EQ(read("/e/x"), bytes);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// The file a rename replaces is gone for those that hold it open, as after a
// remove: only close still works. The moved file's holders keep theirs,
// whether it moved to the target's place or was renamed where it lay.
TEST_F(Rename, AReplacedFilesHoldersFindItGone) {
    for (const char *from : {"/a", "/d/x"}) {
        SCOPED_TRACE(from);
        make_disk(2048);
        model.clear();
        ASSERT_NO_FATAL_FAILURE(make_tree());
        const std::string moved = model[from].bytes;
        int32_t mover = open(from, OPEN_READ);
        int32_t replaced = open("/b", OPEN_READ_WRITE);
        ASSERT_GE(mover, 0);
        ASSERT_GE(replaced, 0);
        ASSERT_EQ(rename(from, "/b"), 0);
        EXPECT_EQ(file_request(DEPOTREQ_MAP, replaced, 0).value, ERR_NOT_FOUND);
        EXPECT_EQ(file_request(DEPOTREQ_SET_SIZE, replaced, 1).value, ERR_NOT_FOUND);
        EXPECT_EQ(file_request(DEPOTREQ_DIRTY, replaced, 0).value, ERR_NOT_FOUND);
        Reply m = file_request(DEPOTREQ_MAP, mover, 0);
        ASSERT_EQ(m.value, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.page),
                              std::min<size_t>(moved.size(), FILE_BLOCK_SIZE)),
                  moved.substr(0, FILE_BLOCK_SIZE));
        EXPECT_EQ(close(replaced), 0);
        EXPECT_EQ(close(mover), 0);
        EXPECT_EQ(read("/b"), moved);
        EXPECT_EQ(check(), std::vector<std::string>{});
    }
}

// A running program's marks follow its file: renamed, it still may not be
// opened for writing; the file that replaces a running one may be.
TEST_F(Rename, ARunningProgramsFileKeepsItsMarkWhenMoved) {
    mapped().clear();
    memory_page_mapped = [](const uint8_t *page) { return mapped().count(page) != 0; };
    ASSERT_NO_FATAL_FAILURE(make_tree());
    auto start = [&](const std::string &path) {
        int32_t id = open(path, OPEN_READ | OPEN_EXEC, OTHER_CLIENT);
        ASSERT_GE(id, 0);
        Reply m = file_request(DEPOTREQ_MAP, id, 0, OTHER_CLIENT);
        ASSERT_EQ(m.value, 0);
        mapped().insert(m.page);
        ASSERT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, OTHER_CLIENT).value, 0);
    };
    ASSERT_NO_FATAL_FAILURE(start("/d/x"));
    ASSERT_EQ(rename("/d/x", "/f/prog"), 0);
    EXPECT_EQ(open("/f/prog", OPEN_WRITE), ERR_TEXT_BUSY);
    // Replaced, it no longer stands in the way of the file at its name.
    ASSERT_EQ(rename("/a", "/f/prog"), 0);
    int32_t id = open("/f/prog", OPEN_WRITE);
    EXPECT_GE(id, 0);
    EXPECT_EQ(close(id), 0);
    memory_page_mapped = [](const uint8_t *) { return false; };
}

// A directory that needs a new block for the target's entry, on a full disk:
// the rename fails and nothing has changed.
TEST_F(Rename, ATargetThatCannotBeMadeChangesNothing) {
    make_disk(400, 64);
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0); // no block yet
    uint32_t free = fs_free_blocks();
    const std::string big = pattern(7, (free - 1) * FILE_BLOCK_SIZE); // and its indirect block
    ASSERT_EQ(write_file("/big", big), 0);
    ASSERT_EQ(fs_free_blocks(), 0u);
    EXPECT_EQ(rename("/big", "/d/big"), ERR_DISK_FULL);
    EXPECT_EQ(fs_free_blocks(), 0u);
    EXPECT_EQ(list("/"), (std::vector<std::string>{"big", "d"}));
    EXPECT_EQ(list("/d"), std::vector<std::string>{});
    EXPECT_EQ(sync(), 0);
    remount();
    EXPECT_EQ(read("/big"), big);
    EXPECT_EQ(check(), std::vector<std::string>{});
    // Within its directory it needs no block.
    EXPECT_EQ(rename("/big", "/huge"), 0);
    EXPECT_EQ(read("/huge"), big);
}

// Requests a client builds by hand: each path must end within its own field.
TEST_F(Rename, PathsThatDoNotEndInTheirFieldsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(make_tree());
    auto *r = reinterpret_cast<RenameRequest *>(request);
    // A target with no NUL in its field, nor anywhere after it in the page.
    std::memset(request, 'p', sizeof request);
    std::strcpy(r->from, "/a");
    EXPECT_EQ(server_handle(CLIENT, DEPOTREQ_RENAME, request).value, ERR_BAD_PATH);
    // Its NUL one byte past the field.
    request[offsetof(RenameRequest, to) + DEPOTREQ_PATH_SIZE] = '\0';
    EXPECT_EQ(server_handle(CLIENT, DEPOTREQ_RENAME, request).value, ERR_BAD_PATH);
    // A source running on into the unused word and the target: refused as
    // well, not read as a longer path.
    std::memset(request, 'q', sizeof request);
    std::strcpy(r->to, "/t");
    EXPECT_EQ(server_handle(CLIENT, DEPOTREQ_RENAME, request).value, ERR_BAD_PATH);
    // The longest paths the fields hold are read whole: "/a" at the end of
    // 1023 bytes of slashes.
    std::string longest(DEPOTREQ_PATH_SIZE - 1, '/');
    longest.back() = 'a';
    EXPECT_EQ(rename(longest, "/d/a-moved"), 0);
    EXPECT_EQ(read("/d/a-moved"), model["/a"].bytes);
    EXPECT_EQ(rename("/b", longest), 0);
    EXPECT_EQ(read("/a"), model["/b"].bytes);
    EXPECT_EQ(server_handle(CLIENT, DEPOTREQ_RENAME, nullptr).value, ERR_INVALID);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

} // namespace
