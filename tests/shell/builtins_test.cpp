// The shell's own commands: cd/pwd, set/unset/env with $NAME in command
// lines, history.
#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/command.h"
#include "programs/shell/environment.h"
#include "programs/shell/history.h"
#include "programs/shell/promptline.h"
#include "programs/shell/variables.h"

#include "abi/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks variable expansion on plain buffers first, then whole command lines run inside the test
// process. The expansion tests pass lookup as the callback: it writes a value into the caller's
// buffer and returns 0, or returns ERR_VAR_NOT_FOUND and leaves the buffer alone. The later tests
// share a fixture that makes a temporary directory the root, sends text through run_command_text
// and hands back what was printed. They judge a command by that text, by the working directory or
// by files under the temporary root.
int32_t lookup(const char *name, char *value) {
    if (strcmp(name, "HOME") == 0) {
        strcpy(value, "/home");
        return 0;
    }
    if (strcmp(name, "X_1") == 0) {
        // 29 characters, the longest value that set accepts, so the callback's buffer needs 30
        // bytes with the terminator.
        strcpy(value, "twenty-nine characters long!!");
        return 0;
    }
    return ERR_VAR_NOT_FOUND;
}

TEST(ExpandVariables, NamesGiveWayToValues) {
    struct Case {
        const char *line;
        const char *expanded;
        // Counts every name taken out, also an unknown one that leaves nothing behind; a '$' with
        // no name after it stays and is not counted.
        int32_t replaced;
    };
    // A name runs as far as letters, digits and underscores go: "$HOME.x" looks up HOME and keeps
    // ".x", while "$HOMEX" looks up HOMEX, finds nothing and vanishes. In "a$$HOME" the first '$'
    // has no name, so it stays.
    const Case cases[] = {
        {"cd $HOME", "cd /home", 1},
        {"$HOME/$HOME.x", "/home//home.x", 2},
        {"echo $NOPE.", "echo .", 1},
        {"echo $X_1", "echo twenty-nine characters long!!", 1},
        {"cost $ 5 $", "cost $ 5 $", 0},
        {"a$$HOME", "a$/home", 1},
        {"\"$HOME\"", "\"/home\"", 1},
        {"$HOMEX", "", 1},
        {"$ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF!", "!", 1}, // longer than any name
    };
    for (const Case &c : cases) {
        char line[1024];
        strcpy(line, c.line);
        EXPECT_EQ(expand_variables(line, lookup), c.replaced) << c.line;
        EXPECT_STREQ(line, c.expanded) << c.line;
    }
}

TEST(ExpandVariables, TheLineIsCutAt1023Characters) {
    // 1018 + 5 = 1023 characters, which with the terminator fill the buffer exactly; "/home" is as
    // long as "$HOME", so nothing is cut.
    std::string line(1018, 'a');
    line += "$HOME";
    char buffer[1024];
    strcpy(buffer, line.c_str());
    expand_variables(buffer, lookup);
    EXPECT_EQ(std::string(buffer), std::string(1018, 'a') + "/home");
    strcpy(buffer, (std::string(1020, 'a') + "$HOME").c_str());
    expand_variables(buffer, lookup);
    EXPECT_EQ(std::string(buffer), std::string(1020, 'a') + "/ho");
}

// Commands run in this process; its working directory and variables persist
// between tests, so each test starts from the root with its own names.
class Builtins : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/shell_builtins_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
        std::filesystem::create_directories(root + "/d/e");
        std::ofstream(root + "/d/file") << "in d\n";
        // Has to follow set_root: the directory left by the test before lies in a tree that
        // TearDown removed.
        rt::chdir("/");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    struct Result {
        int32_t status;
        std::string out;
        std::string errors;
    };
    // Takes the text by value because run_command_text wants a writable buffer. Both streams are
    // captured for the length of the call, so a failing command's message never mixes with its
    // output.
    Result run(std::string text) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run_command_text(text.data());
        Result r{0, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        return r;
    }
    // Gives the path as the runtime sees it, below the temporary root: "/d", not the host's
    // "/tmp/..." path.
    std::string dir() {
        char dir[rt::PATH_SIZE];
        rt::getcwd(dir);
        return dir;
    }
    std::string root;
};

// Each line starts where the one before ended: / to /d, to /d/e, and two levels up to / again. A
// cd without a word goes to / from any depth, here from /d/e.
TEST_F(Builtins, CdMovesTheWorkingDirectoryAndPwdShowsIt) {
    EXPECT_EQ(run("cd d; pwd").out, "/d\n");
    EXPECT_EQ(run("cd e && pwd").out, "/d/e\n");
    EXPECT_EQ(run("cd ../..; pwd").out, "/\n");
    run("cd /d/e");
    EXPECT_EQ(run("cd; pwd").out, "/\n");
}

TEST_F(Builtins, RelativePathsInCommandsAndRedirectionsFollowCd) {
    run("cd d");
    EXPECT_EQ(run("cat file").out, "in d\n");
    run("echo made > e/new");
    std::ifstream made(root + "/d/e/new");
    std::string text;
    std::getline(made, text);
    EXPECT_EQ(text, "made");
}

TEST_F(Builtins, CdRefusesWhatIsNoDirectoryAndStays) {
    run("cd d");
    // The echo after || runs only if cd gives a nonzero status, so "refused" in the output stands
    // for that status.
    Result missing = run("cd nowhere || echo refused");
    EXPECT_EQ(missing.out, "refused\n");
    EXPECT_THAT(missing.errors, testing::StartsWith("cd: nowhere: "));
    Result file = run("cd file");
    EXPECT_EQ(file.errors, "cd: file: not a directory\n");
    EXPECT_EQ(dir(), "/d");
}

TEST_F(Builtins, SetUnsetAndEnvActOnTheVariables) {
    // A set without a value stores an empty one, which env still lists as "EMPTY=".
    run("set GREETING hello; set EMPTY");
    EXPECT_EQ(run("echo $GREETING, world").out, "hello, world\n");
    EXPECT_THAT(run("env").out, testing::HasSubstr("GREETING=hello\nEMPTY=\n"));
    run("set GREETING bye");
    EXPECT_EQ(run("echo $GREETING").out, "bye\n");
    run("unset GREETING EMPTY");
    EXPECT_EQ(run("echo [$GREETING]").out, "[]\n");
    EXPECT_THAT(run("env").out, testing::Not(testing::HasSubstr("GREETING")));
}

TEST_F(Builtins, ReadOnlyVariablesAreRefusedWithAClearMessage) {
    // Nothing can unset FIXED afterwards, so it lasts for the rest of the process and no other
    // test may use that name.
    run("set -r FIXED one");
    Result set = run("set FIXED two || echo refused");
    EXPECT_EQ(set.errors, "set: FIXED: variable is read-only\n");
    EXPECT_EQ(set.out, "refused\n");
    EXPECT_EQ(run("unset FIXED").errors, "unset: FIXED: variable is read-only\n");
    EXPECT_EQ(run("echo $FIXED").out, "one\n");
}

TEST_F(Builtins, BadNamesAndValuesAreRefusedBeforeTheEnvironmentSeesThem) {
    EXPECT_THAT(run("set a-b 1").errors, testing::StartsWith("set: a-b: a name is"));
    // 30 digits, one more than a value may have.
    EXPECT_THAT(run("set LONG 123456789012345678901234567890").errors,
                testing::StartsWith("set: LONG: a value has at most 29"));
    EXPECT_EQ(run("unset NEVER_SET").errors, "unset: NEVER_SET: no such variable\n");
    EXPECT_THAT(run("set").out, testing::Not(testing::HasSubstr("LONG")));
}

TEST_F(Builtins, HistoryListsTheEntriesOldestFirst) {
    history_init();
    // Entries may be there already, so the expected numbers count on from here.
    int32_t before = history_count();
    history_save("echo one");
    history_save("ls -l");
    std::string out = run("history").out;
    // Numbers are right-aligned in five columns: 2 gets four spaces before it, 10 gets three.
    // EndsWith leaves out the padding of the first line, and also shows that running history this
    // way adds no entry of its own.
    EXPECT_THAT(out, testing::EndsWith(std::to_string(before + 1) + "  echo one\n" +
                                       std::string(before + 2 < 10 ? 4 : 3, ' ') +
                                       std::to_string(before + 2) + "  ls -l\n"));
}

} // namespace
