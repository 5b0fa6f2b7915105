// Comment stripping, and backquote substitution with real child shells
// writing into real pipes.
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/promptline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

class Substitution : public ::testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` writes the final name into the array, so it must be writable. With this
        // directory as the root, `/out` in a command is the file `out` that `write_file` puts
        // there.
        char pattern[] = "/tmp/shell_subst_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
    }
    void TearDown() override {
        rt::sim::clear_hooks();
        std::filesystem::remove_all(root);
    }

    void write_file(const std::string &name, const std::string &contents) const {
        std::ofstream(root + "/" + name, std::ios::binary) << contents;
    }

    // Runs replace_backquote on `text` in a buffer of 1024 bytes (more for a
    // longer text); the line afterwards lands in `line`, the debug output in
    // `debug`. Bytes past the buffer must stay untouched.
    int32_t substitute(const std::string &text) {
        // The buffer must hold the input even when that is longer than a slot: 1100 characters
        // need 1101 bytes, though the result is cut to 1023. The 64 bytes of `Z` behind it reveal
        // a write past the end.
        size_t size = std::max<size_t>(HISTORY_SLOT_SIZE, text.size() + 1);
        std::string buffer(size + 64, 'Z');
        text.copy(buffer.data(), text.size());
        buffer[text.size()] = '\0';
        testing::internal::CaptureStderr();
        int32_t result = replace_backquote(buffer.data());
        debug = testing::internal::GetCapturedStderr();
        EXPECT_EQ(buffer.substr(size), std::string(64, 'Z'));
        line = buffer.c_str();
        return result;
    }

    std::string root;
    std::string line;
    std::string debug;
};

struct Case {
    const char *name;
    std::string text;
    std::string line;
    // 0 for success, 1 when a substitution failed and the line was left alone, 2 for an unmatched
    // backquote.
    int32_t result;
};

class SubstitutionCases : public Substitution, public ::testing::WithParamInterface<Case> {};

TEST_P(SubstitutionCases, RebuildsTheLine) {
    const Case &c = GetParam();
    EXPECT_EQ(substitute(c.text), c.result);
    EXPECT_EQ(line, c.line);
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// The `|` in the trimming cases shows that both trailing bytes are gone before the text goes on.
// `Unmatched` keeps the first substitution and drops everything from the lone backquote on. `# e`
// stays in its line, since only the text between backquotes has its comment cut.
INSTANTIATE_TEST_SUITE_P(
    Lines, SubstitutionCases,
    ::testing::Values(
        Case{"Empty", "", "", 0}, Case{"NoBackquotes", "echo a # b", "echo a # b", 0},
        Case{"OneCommand", "a `echo b` c", "a b c", 0},
        Case{"TwoCommands", "`echo a`-`echo b`", "a-b", 0},
        Case{"OnlyALineEndJoinsTheSides", "x`echo`y", "xy", 0},
        Case{"NothingOutputJoinsTheSides", "x`true`y", "xy", 0},
        Case{"TrailingCrLfTrimmed", "`echo \"a\r\"`|", "a|", 0},
        Case{"TrailingLfLfTrimmed", "`echo \"a\n\"`|", "a|", 0},
        Case{"InnerLineEndKept", "`echo a; echo b`", "a\nb", 0},
        Case{"CommentInsideCutsOnlyTheCommand", "a `echo b # c` d # e", "a b d # e", 0},
        Case{"EmptyBackquotesStillRunAChild", "a``b", "ab", 0},
        Case{"UnknownCommandOutputsNothing", "a`nosuch`b", "ab", 0},
        Case{"Unmatched", "a `echo b` c `echo d", "a b c ", 2}, Case{"UnmatchedAtOnce", "`", "", 2},
        Case{"AndThenRunsAfterSuccess", "`true && echo yes`", "yes", 0},
        Case{"AndThenSkipsAfterFailure", "`false && echo no`", "", 0},
        Case{"OrElseRunsAfterFailure", "`false || echo yes`", "yes", 0},
        Case{"OrElseSkipsAfterSuccess", "`true || echo no`", "", 0},
        // A skipped command hands the status on: false, skip a, run b, then c.
        Case{"SkippedCommandPassesTheStatusOn", "`false && echo a || echo b && echo c`", "b\nc", 0},
        Case{"EachPieceStartsWithStatusZero", "`false; true && echo x`", "x", 0},
        Case{"LinesOfMoreThan1023CharactersAreCut", std::string(1100, 'a'), std::string(1023, 'a'),
             0}),
    case_name);

// The pairs hold `echo a # b`, nothing, and `nosuch`. The trace shows each command after its
// comment was cut, with the space before `#` still there. An unknown command does not fail the
// substitution, hence 0.
TEST_F(Substitution, ChildPrintsATraceLineOnTheDebugOutput) {
    EXPECT_EQ(substitute("`echo a # b``` `nosuch`"), 0);
    EXPECT_EQ(debug, "sub:echo a \nsub:\nsub:nosuch\nnosuch: command not found\n");
}

TEST_F(Substitution, UnmatchedBackquoteStartsNoChildForTheRest) {
    EXPECT_EQ(substitute("`echo a` `echo b"), 2);
    EXPECT_EQ(debug, "sub:echo a\n");
}

TEST_F(Substitution, OutputOf1023BytesIsTakenWhole) {
    write_file("out", std::string(1023, 'o'));
    EXPECT_EQ(substitute("`cat /out`"), 0);
    EXPECT_EQ(line, std::string(1023, 'o'));
}

// The first 3 + 1000 + 3 characters leave 1023 - 1006 = 17 for the second output, and `ghi` no
// longer fits. Cutting the rebuilt line still gives 0, unlike a single output that is too long.
TEST_F(Substitution, RebuiltLineStopsAt1023Characters) {
    write_file("out", std::string(1000, 'o'));
    EXPECT_EQ(substitute("abc`cat /out`def`cat /out`ghi"), 0);
    EXPECT_EQ(line, "abc" + std::string(1000, 'o') + "def" + std::string(17, 'o'));
}

// One command's output fails as a whole from 1024 bytes on; it is not cut to fit. `debug` is
// captured anew on each call, so each round can compare all of it.
TEST_F(Substitution, OutputOf1024BytesOrMoreFailsAndLeavesTheLine) {
    for (size_t size : {1024, 5000}) {
        write_file("out", std::string(size, 'o'));
        EXPECT_EQ(substitute("a `cat /out` b"), 1) << size;
        EXPECT_EQ(line, "a `cat /out` b");
        EXPECT_EQ(debug, "sub:cat /out\nline too long\n");
    }
}

TEST_F(Substitution, ZeroByteEndsTheInsertedText) {
    // The length is given because the constructor would otherwise stop at the zero byte. In the
    // result `z` follows `ab` directly: `cd` is lost, the rest of the line is not.
    write_file("out", std::string("ab\0cd", 5));
    EXPECT_EQ(substitute("`cat /out`z"), 0);
    EXPECT_EQ(line, "abz");
}

// Inserted output is not scanned again, so no child runs `echo no`.
TEST_F(Substitution, BackquoteInTheOutputIsAPlainCharacter) {
    write_file("out", "`echo no`");
    EXPECT_EQ(substitute("`cat /out`"), 0);
    EXPECT_EQ(line, "`echo no`");
}

// A failure leaves the whole line as it was, including the part already substituted, but what the
// earlier child did to files is not undone.
TEST_F(Substitution, FailingSecondSubstitutionLeavesTheLineAfterTheFirstRan) {
    write_file("big", std::string(2000, 'o'));
    EXPECT_EQ(substitute("`echo a > /ran` `cat /big`"), 1);
    EXPECT_EQ(line, "`echo a > /ran` `cat /big`");
    EXPECT_TRUE(std::filesystem::exists(root + "/ran")) << "the first child has run";
}

TEST_F(Substitution, ChildKeepsTheInheritedStandardInput) {
    write_file("in", "from stdin\n");
    EXPECT_EQ(substitute("`cat < /in`"), 0);
    EXPECT_EQ(line, "from stdin");
}

// Reading the directory takes a descriptor itself. Each call counts it alike, so two counts can
// still be compared.
int open_descriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

// The pipe is made before the fork, so pipes must work again before the fork failure can be
// reached. No `sub:` line appears, since no child started.
TEST_F(Substitution, FailedPipeOrForkIsReportedAndLeavesTheLine) {
    int before = open_descriptors();
    rt::sim::fail_pipes(-4);
    EXPECT_EQ(substitute("a `echo b`"), 1);
    EXPECT_EQ(debug, "error allocating pipe:-4\n");
    EXPECT_EQ(line, "a `echo b`");
    rt::sim::fail_pipes(0);
    rt::sim::fail_forks(-6);
    EXPECT_EQ(substitute("`echo a` `echo b`"), 1);
    EXPECT_EQ(debug, "error to fork: -6\n");
    EXPECT_EQ(line, "`echo a` `echo b`");
    EXPECT_EQ(open_descriptors(), before) << "the pipe of a failed fork is closed";
}

TEST_F(Substitution, ChildrenLeaveNoDescriptorsOpen) {
    int before = open_descriptors();
    EXPECT_EQ(substitute("`echo a`-`echo b`"), 0);
    EXPECT_EQ(open_descriptors(), before);
}

// Index 5 holds the old terminator and 6 a marker. The cut at 1 clears each byte up to the old
// end, not just the first, and the marker shows that it stops there.
TEST(ReplaceSign, CutsAtTheFirstHashUpToTheOldEnd) {
    char text[16] = "a#b#c";
    text[6] = '!';
    EXPECT_EQ(replace_sign(text), 1);
    EXPECT_STREQ(text, "a");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(text[i], '\0') << i;
    EXPECT_EQ(text[6], '!') << "nothing past the old end";
}

TEST(ReplaceSign, LeadingHashEmptiesTheLine) {
    char text[] = "#x";
    EXPECT_EQ(replace_sign(text), 1);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], '\0');
}

TEST(ReplaceSign, LineWithoutHashStaysTheSame) {
    char text[] = "echo `a` \"b\"";
    EXPECT_EQ(replace_sign(text), 0);
    EXPECT_STREQ(text, "echo `a` \"b\"");
}

} // namespace
