// The shell's language past single commands: quoting, $?, NAME=value, long
// lines, file-name patterns.
#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/command.h"
#include "programs/shell/pattern.h"
#include "programs/shell/promptline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A mark before a character in a pattern, as gettoken stores a quoted one.
std::string marked(char c) {
    return std::string(1, LITERAL_MARK) + c;
}

TEST(PatternMatch, Table) {
    struct Case {
        std::string pattern;
        const char *name;
        bool matches;
    };
    // Marked characters stand for themselves: with its '[' marked, "[a]" matches only that text
    // and not "a". Inside brackets a marked ']' joins the set, so the next ']' is the one that
    // closes it.
    const Case cases[] = {
        {"*", "anything", true},
        {"*", "", true},
        {"a*", "a", true},
        {"a*", "ba", false},
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.txt.old", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXcYb", false},
        {"**x", "yx", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"c?t", "cat", true},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[^a]", "b", true},
        {"[^a]", "a", false},
        {"[]a]", "]", true},  // a ']' first is one of the set
        {"[a-]", "-", true},  // as is a '-' last
        {"[ab", "[ab", true}, // no closing ']': a plain '['
        {"[ab", "a", false},
        {"x[0-9][0-9]", "x42", true},
        {"x[0-9][0-9]", "x4", false},
        {marked('*'), "*", true},
        {marked('*'), "a", false},
        {"a" + marked('?'), "a?", true},
        {"a" + marked('?'), "ab", false},
        {marked('[') + "a]", "[a]", true},
        {marked('[') + "a]", "a", false},
        {"[" + marked(']') + "]", "]", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pattern_match(c.pattern.c_str(), c.name), c.matches)
            << "'" << c.pattern << "' against '" << c.name << "'";
    }
}

TEST(PatternMatch, ManyStarsTakeNoLongerThanTheNameIsLong) {
    // Backtracking into every star would try some 10^9 ways here.
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    // No 'b' occurs in the name, so the first match has to fail after the stars have been tried.
    // With a 'b' added it succeeds, as 120 letters are enough for the 40 that the pattern asks
    // for.
    pattern += "*b";
    std::string name(120, 'a');
    EXPECT_FALSE(pattern_match(pattern.c_str(), name.c_str()));
    EXPECT_TRUE(pattern_match(pattern.c_str(), (name + "b").c_str()));
}

TEST(PatternMatch, OnlyUnmarkedCharactersArePatterns) {
    EXPECT_TRUE(has_pattern("a*"));
    EXPECT_TRUE(has_pattern("[x]"));
    EXPECT_TRUE(has_pattern("?"));
    EXPECT_FALSE(has_pattern("plain/path"));
    // A word made only of plain and marked characters must not count as a pattern, or quoted text
    // would be looked up as file names.
    EXPECT_FALSE(has_pattern(("a" + marked('*') + marked('?') + marked('[')).c_str()));
}

// Lines run in this process, in a directory of a few files.
class Language : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/shell_language_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
        // Two directories hold a "sub", so that a pattern in an earlier component has more than
        // one way to go; the parents d and e are created along the way.
        for (const char *dir : {"/d/sub", "/d/other", "/e/sub"})
            std::filesystem::create_directories(root + dir);
        // One name starts with a dot and one contains a real '*', to tell hidden files and literal
        // stars from what a pattern matches.
        for (const char *file : {"/d/a1", "/d/b2", "/d/c3", "/d/.hidden", "/d/sub/x", "/e/sub/x",
                                 "/d/star*", "/d/other/y"})
            std::ofstream(root + file) << "f\n";
        // The shell's paths count from the root set above, so this starts each test at the top of
        // the scratch directory.
        rt::chdir("/");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Runs one line and returns what it printed; the error text goes to `errors`, which the next
    // call overwrites. Variables and the last status carry over from call to call.
    std::string out(std::string text) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The replacements rewrite the line in place and may lengthen it, so the buffer is first
        // grown to a full slot; the added bytes are zero and end the text.
        text.resize(HISTORY_SLOT_SIZE);
        replace_sign(text.data());
        // Runs nothing when the backquote step reports a failure.
        if (replace_backquote(text.data()) == 0) run_command_text(text.data());
        // Both captures have to end before the next call, since gtest allows only one of each at a
        // time.
        errors = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    std::string root;
    std::string errors;
};

TEST_F(Language, QuotingTable) {
    struct Case {
        const char *line;
        const char *printed;
    };
    // Gives the cases below a value to expand, or to leave alone where the '$' is quoted.
    out("set Q value");
    // Empty quotes still make a word, and quotes next to other text join it. Between double quotes
    // a backslash is dropped only before a character it can quote, so \n there prints as both
    // characters.
    const Case cases[] = {
        {"echo 'a  b'", "a  b\n"},
        {"echo '$Q' \"$Q\" $Q", "$Q value value\n"},
        {"echo 'a \"b\" c'", "a \"b\" c\n"},
        {"echo \"it's\"", "it's\n"},
        {"echo ''x''", "x\n"},
        {"echo '' | cat", "\n"},
        {"echo a\\ b", "a b\n"},
        {"echo \\$Q \\\\ \\'", "$Q \\ '\n"},
        {"echo \"\\$Q \\\" \\\\ \\` \\n\"", "$Q \" \\ ` \\n\n"},
        {"echo 'a;b' \"c;d\" e\\;f", "a;b c;d e;f\n"},
        {"echo 'a|b' 'x&&y' '<>'", "a|b x&&y <>\n"},
        {"echo 'a # b' \\# c # comment", "a # b # c\n"},
        {"echo '`echo no`' \\`x\\`", "`echo no` `x`\n"},
        {"echo \"`echo yes`\"", "yes\n"},
        {"echo '*' \"d/*\" d/\\*", "* d/* d/*\n"},
        {"echo 'Q=1'", "Q=1\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(out(c.line), c.printed) << c.line;
}

TEST_F(Language, UnmatchedQuotesRunNothing) {
    // The ';' lies inside the open quote, so "echo b" is no command of its own and must not run.
    EXPECT_EQ(out("echo 'a; echo b"), "");
    EXPECT_EQ(errors, "syntax error: unmatched '\n");
    EXPECT_EQ(out("echo \"a; echo b"), "");
    EXPECT_EQ(errors, "syntax error: unmatched \"\n");
}

TEST_F(Language, StatusOfTheLastCommand) {
    // The first echo prints the 1 of `false` and succeeds, so the second prints 0. This holds only
    // if $? is expanded as each command runs, not once for the whole line.
    EXPECT_EQ(out("false; echo $?; echo $?"), "1\n0\n");
    EXPECT_EQ(out("true; echo \"$?\" '$?'"), "0 $?\n");
    EXPECT_EQ(out("nosuch; echo $?"), "127\n");
    // A pipeline has the status of its last command, whatever the ones before it gave.
    EXPECT_EQ(out("false | true; echo $?"), "0\n");
    EXPECT_EQ(out("true | false; echo $?"), "1\n");
    EXPECT_EQ(out("false || echo $?"), "1\n");
    EXPECT_EQ(out("cd /nowhere; echo $?"), "1\n");
}

TEST_F(Language, AssignmentsSetVariables) {
    EXPECT_EQ(out("LANG_A=one; echo $LANG_A"), "one\n");
    // Assignments take effect from left to right, so the second already sees the first; the blank
    // in the value does not split it into two words.
    EXPECT_EQ(out("LANG_A='two words' LANG_B=$LANG_A; echo $LANG_A,$LANG_B"),
              "two words,two words\n");
    EXPECT_EQ(out("LANG_C=\"$?\"; echo $LANG_C"), "0\n");
    // An assignment before a command stays in force after it, unlike in a POSIX shell, where it
    // would last for that command alone.
    EXPECT_EQ(out("LANG_D=x echo shown; echo $LANG_D"), "shown\nx\n");
    EXPECT_EQ(out("LANG_E=; echo [$LANG_E]"), "[]\n");
    // Not assignments: a quoted '=', a name that is none.
    EXPECT_EQ(out("'LANG_F=1'"), "");
    EXPECT_EQ(errors, "LANG_F=1: command not found\n");
    // A name cannot begin with a digit, so the word is run as a command, fails, and lets the right
    // side of || run.
    EXPECT_EQ(out("1-x=2 || echo no"), "no\n");
    // The value has 30 digits, one more than fits.
    EXPECT_EQ(out("LANG_G=123456789012345678901234567890; echo $?"), "1\n");
    EXPECT_EQ(errors, "LANG_G: LANG_G: a value has at most 29 characters\n");
    // `set` as before.
    EXPECT_EQ(out("set LANG_H 5; echo $LANG_H"), "5\n");
}

TEST_F(Language, LinesOfHundredsOfWords) {
    std::string line = "echo";
    std::string printed;
    for (int i = 0; i < 300; ++i) {
        // One digit per word keeps the line at 4 + 300 * 3 = 904 characters.
        line += " w" + std::to_string(i % 10);
        printed += (i == 0 ? "w" : " w") + std::to_string(i % 10);
    }
    EXPECT_EQ(out(line), printed + "\n");
    EXPECT_EQ(errors, "");
    // As many words as a line can hold: 509 of one letter after "echo".
    std::string most = "echo";
    for (int i = 0; i < 509; ++i) most += " x";
    // The line has 4 + 2 * 509 = 1022 characters. The output is 509 letters, 508 blanks between
    // them and a newline, 1018 in all.
    EXPECT_EQ(out(most).size(), 2u * 509) << errors;
}

TEST_F(Language, PatternsExpandSortedPerComponent) {
    struct Case {
        const char *line;
        const char *printed;
    };
    const Case cases[] = {
        {"echo d/*", "d/a1 d/b2 d/c3 d/other d/star* d/sub\n"},
        {"echo d/?1 d/[bc]?", "d/a1 d/b2 d/c3\n"},
        {"echo d/[!a-b]*", "d/c3 d/other d/star* d/sub\n"},
        {"echo */sub/x", "d/sub/x e/sub/x\n"},
        {"echo /*/sub", "/d/sub /e/sub\n"},
        {"echo d/*/", "d/other/ d/sub/\n"},
        {"echo d/*/?", "d/other/y d/sub/x\n"},
        {"echo d/.*", "d/.hidden\n"},
        {"echo d/*hidden", "d/*hidden\n"}, // a leading '.' only by a '.' of its own
        {"echo d/nothing*", "d/nothing*\n"},
        {"echo d/\\*", "d/*\n"},
        {"echo 'd/star*'", "d/star*\n"},
        {"echo d/star\\*", "d/star*\n"},
        {"echo d/*/missing", "d/*/missing\n"},
        {"echo x/*", "x/*\n"},
        {"cd d; echo *1 ../e/*; cd /", "a1 ../e/sub\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(out(c.line), c.printed) << c.line;
}

TEST_F(Language, PatternsFromVariablesAndIntoPrograms) {
    // The quotes keep `set` from receiving the expanded names; the variable holds the pattern's
    // text, which is matched only where it is used unquoted.
    out("set LANG_P 'd/[ab]*'");
    EXPECT_EQ(out("echo $LANG_P \"$LANG_P\""), "d/a1 d/b2 d/[ab]*\n");
    // Each of the two matches reaches the program as an argument of its own, hence one "f" per
    // file.
    EXPECT_EQ(out("cat d/[ab]*"), "f\nf\n");
}

TEST_F(Language, TooManyNamesIsReportedAndRunsNothing) {
    // With y already there the directory has 601 names, so the two patterns together ask for 1202
    // words.
    for (int i = 0; i < 600; ++i) std::ofstream(root + "/d/other/n" + std::to_string(i)) << "";
    EXPECT_EQ(out("echo d/other/* d/other/*"), "");
    EXPECT_EQ(errors, "d/other/*: too many words\n");
    // The status is still there in a new call, so a line refused while its words are expanded sets
    // $? like a failed command.
    EXPECT_EQ(out("echo $?"), "2\n");
}

} // namespace
