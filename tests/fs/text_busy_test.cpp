// A running program's file: spawn opens it to run (OPEN_EXEC) and maps its
// blocks into the program. While a program maps such a block, or the file is
// open to run, nobody may open it for writing (ERR_TEXT_BUSY), and while it
// is open for writing it cannot be opened to run. Removing it stays allowed.
#include <set>

#include "fs/platform.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_fixture.h"

namespace {

constexpr uint32_t SPAWNER = OTHER_CLIENT;
constexpr uint32_t RUN = OPEN_READ | OPEN_EXEC;

struct TextBusy : FsFixture {
    // Cache pages some program maps.
    static std::set<const uint8_t *> &mapped() {
        static std::set<const uint8_t *> pages;
        return pages;
    }
    void SetUp() override {
        mapped().clear();
        memory_page_mapped = [](const uint8_t *page) { return mapped().count(page) != 0; };
        FsFixture::SetUp();
        ASSERT_EQ(write_file("/prog", program), 0);
    }
    void TearDown() override {
        memory_page_mapped = [](const uint8_t *) { return false; };
    }

    // As spawn does: opened to run, each block mapped (the program maps the
    // page from then on), closed. The pages it runs.
    std::vector<const uint8_t *> start(const std::string &path) {
        std::vector<const uint8_t *> pages;
        int32_t id = open(path, RUN, SPAWNER);
        EXPECT_GE(id, 0);
        for (uint32_t off = 0; off < program.size(); off += FILE_BLOCK_SIZE) {
            Reply m = file_request(DEPOTREQ_MAP, id, off, SPAWNER);
            EXPECT_EQ(m.value, 0);
            EXPECT_EQ(m.perm, FILE_MAP_PERM_READ);
            mapped().insert(m.page);
            pages.push_back(m.page);
        }
        EXPECT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, SPAWNER).value, 0);
        return pages;
    }
    static std::string bytes_of(const std::vector<const uint8_t *> &pages, size_t n) {
        std::string s;
        for (const uint8_t *p : pages) {
            s.append(reinterpret_cast<const char *>(p), std::min<size_t>(n - s.size(), 4096));
        }
        return s;
    }

    const std::string program = pattern(5, 3 * FILE_BLOCK_SIZE - 100);
};

constexpr uint32_t WRITING_MODES[] = {OPEN_WRITE, OPEN_READ_WRITE, OPEN_REWRITE,
                                      OPEN_WRITE | OPEN_TRUNC, OPEN_READ_WRITE | OPEN_CREATE};

TEST_F(TextBusy, NoOpenForWritingWhileAProgramMapsTheFile) {
    std::vector<const uint8_t *> pages = start("/prog");
    for (uint32_t mode : WRITING_MODES) {
        EXPECT_EQ(open("/prog", mode), ERR_TEXT_BUSY) << std::hex << mode;
    }
    // Reading, and running it again, are fine.
    int32_t reader = open("/prog", OPEN_READ);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(close(reader), 0);
    std::vector<const uint8_t *> again = start("/prog");
    EXPECT_EQ(again, pages); // the same cache pages: one copy for every program running it
    EXPECT_EQ(bytes_of(pages, program.size()), program);
    EXPECT_EQ(read("/prog"), program);

    // The mark counts while any page is mapped; once none is, it is gone.
    mapped().erase(pages[0]);
    mapped().erase(pages[2]);
    EXPECT_EQ(open("/prog", OPEN_WRITE), ERR_TEXT_BUSY);
    mapped().clear();
    ASSERT_EQ(write_file("/prog", "new"), 0);
    EXPECT_EQ(read("/prog"), "new");
}

TEST_F(TextBusy, OpenToRunAndOpenForWritingExcludeEachOther) {
    int32_t run = open("/prog", RUN, SPAWNER); // not mapped yet: the open alone counts
    ASSERT_GE(run, 0);
    EXPECT_EQ(open("/prog", OPEN_READ_WRITE), ERR_TEXT_BUSY);
    EXPECT_EQ(file_request(DEPOTREQ_CLOSE, run, 0, SPAWNER).value, 0);

    int32_t writer = open("/prog", OPEN_READ_WRITE);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(open("/prog", RUN, SPAWNER), ERR_TEXT_BUSY);
    int32_t reader = open("/prog", OPEN_READ, SPAWNER);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(close(writer), 0);
    run = open("/prog", RUN, SPAWNER);
    EXPECT_GE(run, 0);
    // Other files are not concerned.
    EXPECT_EQ(write_file("/other", "x"), 0);
}

TEST_F(TextBusy, OpenToRunIsReadOnly) {
    EXPECT_EQ(open("/prog", OPEN_WRITE | OPEN_EXEC), ERR_INVALID);
    EXPECT_EQ(open("/prog", OPEN_READ_WRITE | OPEN_EXEC), ERR_INVALID);
    EXPECT_EQ(open("/prog", OPEN_REWRITE | OPEN_EXEC), ERR_INVALID);
    int32_t run = open("/prog", RUN);
    ASSERT_GE(run, 0);
    EXPECT_EQ(file_request(DEPOTREQ_SET_SIZE, run, 0).value, ERR_READ_ONLY);
    EXPECT_EQ(file_request(DEPOTREQ_DIRTY, run, 0).value, ERR_READ_ONLY);
    EXPECT_EQ(read("/prog"), program);
}

// The running program keeps its pages; a file made later in the same place
// is another file, free to write.
TEST_F(TextBusy, ARunningProgramsFileMayBeRemoved) {
    std::vector<const uint8_t *> pages = start("/prog");
    EXPECT_EQ(remove("/prog"), 0);
    ASSERT_EQ(write_file("/prog", pattern(6, 2 * FILE_BLOCK_SIZE)), 0);
    EXPECT_EQ(read("/prog"), pattern(6, 2 * FILE_BLOCK_SIZE));
    EXPECT_EQ(bytes_of(pages, program.size()), program);
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// A page handed out to run that nobody maps any more may cache another block
// later, which a reader then maps: that makes the old file no running one.
TEST_F(TextBusy, AMarkedPageGivenToAnotherBlockMarksNothing) {
    std::vector<const uint8_t *> pages = start("/prog");
    mapped().clear(); // the program ended
    ASSERT_EQ(write_file("/big", pattern(8, CACHE_BLOCKS * FILE_BLOCK_SIZE)), 0);
    int32_t id = open("/big", OPEN_READ);
    ASSERT_GE(id, 0);
    bool reused = false;
    for (uint32_t off = 0; off < CACHE_BLOCKS * FILE_BLOCK_SIZE; off += FILE_BLOCK_SIZE) {
        const uint8_t *page = file_request(DEPOTREQ_MAP, id, off).page;
        if (page == pages[0]) {
            mapped().insert(page); // the reader keeps it
            reused = true;
        }
    }
    ASSERT_TRUE(reused);
    int32_t writer = open("/prog", OPEN_WRITE);
    EXPECT_GE(writer, 0);
    EXPECT_EQ(close(writer), 0);
}

} // namespace

// The marks of programs that ended go when an open to write finds them, and
// the marks of the programs still running stay, however the marks moved
// meanwhile: a program started again, then an open to write its neighbour's
// file, each still refused.
TEST_F(TextBusy, MarksThatGoLeaveTheOthersWhole) {
    const std::string small = pattern(3, 100);
    for (const char *path : {"/a", "/b", "/c", "/d"}) ASSERT_EQ(write_file(path, small), 0);
    auto start_small = [&](const char *path) {
        int32_t id = open(path, RUN, SPAWNER);
        EXPECT_GE(id, 0);
        Reply m = file_request(DEPOTREQ_MAP, id, 0, SPAWNER);
        EXPECT_EQ(m.value, 0);
        mapped().insert(m.page);
        EXPECT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, SPAWNER).value, 0);
        return m.page;
    };
    const uint8_t *a = start_small("/a");
    start_small("/b");
    start_small("/c");
    // /a's program ends: its mark goes when /a is opened to write.
    mapped().erase(a);
    int32_t w = open("/a", OPEN_WRITE);
    ASSERT_GE(w, 0);
    EXPECT_EQ(close(w), 0);
    start_small("/d");
    start_small("/c"); // started again: its mark is found where it went
    for (const char *path : {"/b", "/c", "/d"}) {
        EXPECT_EQ(open(path, OPEN_WRITE), ERR_TEXT_BUSY) << path;
    }
}
