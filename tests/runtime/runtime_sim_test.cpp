// The runtime interface as the sim platform gives it: directories read as
// DirEntry records, fstat, mkdir/remove, the working directory, wait with the
// exit code, spawn's errors.
#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

// Each test gets an empty temporary directory of the host, which the sim runtime presents as "/".
// Tests call the rt functions with paths such as "/d/f" and prepare files behind the runtime's
// back with write_file, which puts them under root on the host. The root and the working directory
// belong to the process and not to the fixture object, so SetUp sets both and TearDown goes back
// to "/" before it deletes the tree.
class SimRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char pattern[] = "/tmp/runtime_sim_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
        // Must follow set_root, so that "/" means this test's directory.
        ASSERT_EQ(rt::chdir("/"), 0);
    }
    void TearDown() override {
        rt::chdir("/");
        std::filesystem::remove_all(root);
    }
    void write_file(const std::string &name, const std::string &contents) const {
        // The stream is a temporary that closes at the end of the statement, so the contents are
        // in the file before the next runtime call looks at it. The name has no leading slash.
        std::ofstream(root + "/" + name, std::ios::binary) << contents;
    }
    std::string root;
};

TEST_F(SimRuntime, DirectoryReadsAsEntryRecords) {
    ASSERT_EQ(rt::mkdir("/d"), 0);
    ASSERT_EQ(rt::mkdir("/d/sub"), 0);
    write_file("d/five", "12345");
    int32_t fd = rt::open("/d", rt::OPEN_READ);
    ASSERT_GE(fd, 0);
    rt::FileStat st{};
    ASSERT_EQ(rt::fstat(fd, &st), 0);
    EXPECT_EQ(st.kind, rt::FILE_KIND_DIR);

    // One record at a time, then the end; a buffer smaller than a record is refused.
    char small[DIR_ENTRY_SIZE - 1];
    // The refused read must not use up a record either: the loop below still finds both entries.
    EXPECT_EQ(rt::read(fd, small, sizeof small), ERR_INVALID);
    // A set, since the order in which a directory lists its entries is not fixed.
    std::set<std::string> seen;
    DirEntry entry{};
    int32_t n;
    while ((n = rt::read(fd, &entry, sizeof entry)) > 0) {
        ASSERT_EQ(n, static_cast<int32_t>(DIR_ENTRY_SIZE));
        seen.insert(entry.name);
        if (std::string(entry.name) == "five") {
            EXPECT_EQ(entry.kind, FILE_KIND_REGULAR);
            EXPECT_EQ(entry.size, 5u);
        } else {
            EXPECT_EQ(entry.kind, FILE_KIND_DIR);
        }
    }
    // The loop stops at 0 and at errors alike; this tells the end of the directory from a failed
    // read.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seen, (std::set<std::string>{"five", "sub"}));
    EXPECT_EQ(rt::close(fd), 0);
}

TEST_F(SimRuntime, FstatKinds) {
    write_file("f", "abc");
    int32_t fd = rt::open("/f", rt::OPEN_READ);
    ASSERT_GE(fd, 0);
    rt::FileStat st{};
    ASSERT_EQ(rt::fstat(fd, &st), 0);
    EXPECT_EQ(st.kind, rt::FILE_KIND_REGULAR);
    EXPECT_EQ(st.size, 3u);
    rt::close(fd);
    int32_t p[2];
    ASSERT_EQ(rt::pipe(p), 0);
    ASSERT_EQ(rt::fstat(p[0], &st), 0);
    EXPECT_EQ(st.kind, rt::FILE_KIND_PIPE);
    rt::close(p[0]);
    rt::close(p[1]);
    // The descriptor was closed just above and nothing was opened since, so its number cannot have
    // been given to another file.
    EXPECT_EQ(rt::fstat(p[0], &st), ERR_INVALID);
}

TEST_F(SimRuntime, MkdirRemoveErrors) {
    EXPECT_EQ(rt::mkdir("/d"), 0);
    EXPECT_EQ(rt::mkdir("/d"), ERR_EXISTS);
    write_file("d/f", "x");
    // The same remove succeeds two lines further down, once the file inside is gone.
    EXPECT_EQ(rt::remove("/d"), ERR_NOT_EMPTY);
    EXPECT_EQ(rt::remove("/d/f"), 0);
    EXPECT_EQ(rt::remove("/d"), 0);
    EXPECT_EQ(rt::remove("/d"), ERR_NOT_FOUND);
    EXPECT_EQ(rt::open("/missing", rt::OPEN_READ), ERR_NOT_FOUND);
    EXPECT_EQ(rt::sync(), 0);
}

TEST_F(SimRuntime, RelativePathsFollowTheWorkingDirectory) {
    ASSERT_EQ(rt::mkdir("/d"), 0);
    // Two files named f with different contents, so that the text read back shows which directory
    // the relative path started from.
    write_file("d/f", "in d");
    write_file("f", "at root");
    EXPECT_EQ(rt::chdir("/nowhere"), ERR_NOT_FOUND);
    EXPECT_EQ(rt::chdir("f"), ERR_NOT_DIR);
    // Relative to the root, so this also shows that the two refused calls above did not move the
    // working directory.
    ASSERT_EQ(rt::chdir("d"), 0);
    char cwd[rt::PATH_SIZE];
    ASSERT_EQ(rt::getcwd(cwd), 0);
    EXPECT_STREQ(cwd, "/d");
    // Zeroed because read delivers four bytes without a terminator, and EXPECT_STREQ needs one.
    char text[16] = {};
    int32_t fd = rt::open("f", rt::OPEN_READ);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rt::read(fd, text, sizeof text), 4);
    EXPECT_STREQ(text, "in d");
    rt::close(fd);
    ASSERT_EQ(rt::chdir(".."), 0);
    ASSERT_EQ(rt::getcwd(cwd), 0);
    EXPECT_STREQ(cwd, "/");
}

TEST_F(SimRuntime, WaitGivesTheExitCode) {
    // 200 does not fit in a signed byte, where it would read back as -56.
    for (int32_t code : {0, 3, 200}) {
        int32_t child = rt::fork();
        ASSERT_GE(child, 0);
        // The child has to leave here, otherwise it would run the rest of the test a second time.
        if (child == 0) rt::exit(code);
        // A value none of the children returns, so a wait that succeeds without storing a code is
        // noticed.
        int32_t got = -99;
        ASSERT_EQ(rt::wait(child, &got), 0);
        EXPECT_EQ(got, code);
        EXPECT_EQ(rt::wait(child, &got), ERR_BAD_ENV) << "waited for twice";
    }
}

TEST_F(SimRuntime, SpawnRefusesMissingAndForeignFiles) {
    const char *argv[] = {"x", nullptr};
    EXPECT_EQ(rt::spawn("/missing", argv), ERR_NOT_FOUND);
    write_file("text", "#!/bin/sh\necho\n");
    // With the execute permission set, the refusal has to come from the contents. The file is a
    // script that the host itself could start through its #! line.
    std::filesystem::permissions(root + "/text", std::filesystem::perms::owner_all);
    EXPECT_EQ(rt::spawn("/text", argv), ERR_NOT_EXEC);
}

} // namespace
