// if, while and for: on one line, across lines of a script, and typed across
// lines at the prompt; the errors of each, naming the line in a script.
#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/command.h"
#include "programs/shell/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs shell text in three ways and compares what it prints: out() hands one text to run_text,
// typed() gives lines one by one to run_typed_line, and script() writes a file and starts
// run_script on it. These helpers capture both output streams around the run, hand back stdout and
// leave stderr in `errors`. The next helper call overwrites `errors`, so a test checks it first.
// SetUp makes a fresh directory the sim's root, so shell paths such as /d/x1 and host paths such
// as root + "/d/x1" name the same file.
class Control : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/shell_control_XXXXXX";
        // mkdtemp writes the real name over the X's, which is why the pattern is a local array and
        // not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
        std::filesystem::create_directories(root + "/d");
        // Two names match d/x* and one does not, so a pattern that matches too much shows up. The
        // stream is a temporary that closes the file at the end of the statement.
        for (const char *file : {"/d/x1", "/d/x2", "/d/y"}) std::ofstream(root + file) << "f\n";
        // The tests use relative paths such as d/x*, and some change directory, so the start
        // directory is set again for each test.
        rt::chdir("/");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Runs `text` as one command text (as a backquoted command runs).
    std::string out(std::string text) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The text is a copy, grown with NUL bytes to SCRIPT_SIZE so that run_text gets a writable
        // buffer of that size. A longer text would be cut here.
        text.resize(SCRIPT_SIZE);
        run_text(text.data());
        // Both captures must be ended before the next helper starts new ones, because gtest allows
        // one capture per stream at a time.
        errors = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    // Types the lines at the prompt; `complete` gets run_typed_line's answers.
    std::string typed(const std::vector<std::string> &lines, std::vector<bool> *complete) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Answers are appended, so a test that calls typed() again clears its vector first. Lines
        // that leave a construct open stay pending in the shell beyond this call.
        for (const std::string &line : lines) complete->push_back(run_typed_line(line.c_str()));
        errors = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    // Runs `text` as the script /s with the arguments.
    int32_t script(const std::string &text, std::vector<std::string> args, std::string *printed) {
        std::ofstream(root + "/s") << text;
        // The script's own name becomes argv[0] and counts in the size passed below. It goes in
        // before the pointers are taken, since an insert can move the strings.
        args.insert(args.begin(), "/s");
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        // The closing null is not part of the count given to run_script.
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t status = run_script(static_cast<int32_t>(args.size()), argv.data());
        errors = testing::internal::GetCapturedStderr();
        *printed = testing::internal::GetCapturedStdout();
        // The strings behind argv end with this call, so the positional parameters are emptied
        // before it returns.
        set_positional(0, nullptr);
        return status;
    }

    std::string root;
    std::string errors;
};

TEST_F(Control, OneLineTable) {
    struct Case {
        const char *text;
        const char *printed;
    };
    // The rows run in order in the same shell. In the LIST row, $LIST stays the one word "p q"
    // while the backquoted output splits into r and s, giving three turns. A pattern that matches
    // nothing, d/z*, goes through as typed.
    const Case cases[] = {
        {"if true; then echo yes; fi", "yes\n"},
        {"if false; then echo yes; fi; echo $?", "0\n"},
        {"if false; then echo a; else echo b; fi", "b\n"},
        {"if false; then echo a; elif false; then echo b; elif true; then echo c; else echo d; fi",
         "c\n"},
        {"if true; then echo a; elif true; then echo b; fi", "a\n"},
        {"if true; false; then echo a; else echo b; fi", "b\n"}, // the last command decides
        {"if false || true; then echo or; fi", "or\n"},
        {"if true; then false; fi; echo $?", "1\n"}, // the branch's status
        {"if if true; then false; fi; then echo a; else echo b; fi", "b\n"},
        {"if true; then if false; then echo a; else echo b; fi; echo c; fi", "b\nc\n"},
        {"while false; do echo never; done; echo $?", "0\n"},
        {"for w in a 'b c' d; do echo \"[$w]\"; done", "[a]\n[b c]\n[d]\n"},
        {"for w in; do echo never; done; echo end", "end\n"},
        {"for f in d/x*; do echo $f; done", "d/x1\nd/x2\n"},
        {"for f in d/z*; do echo $f; done", "d/z*\n"},
        {"set LIST 'p q'; for w in $LIST `echo r s`; do echo $w; done", "p q\nr\ns\n"},
        {"for a in 1 2; do for b in x y; do echo $a$b; done; done", "1x\n1y\n2x\n2y\n"},
        {"for w in a b; do if true; then echo $w; fi; done", "a\nb\n"},
        {"echo 'if' then fi done", "if then fi done\n"}, // keywords only first in a piece
        {"echo a; if true; then echo b; fi; echo c", "a\nb\nc\n"},
        // A '&' with more after it ends its command, in a construct too.
        {"false & echo $?", "0\n"},
        {"for w in a b; do true & echo $w; done", "a\nb\n"},
        {"if true & false; then echo a; else echo b; fi", "b\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(out(c.text), c.printed) << c.text;
    }
}

TEST_F(Control, WhileRunsUntilItsConditionFails) {
    // With /d already there, this makes three levels: cd succeeds into /d, /d/d and /d/d/d, and
    // the fourth cd ends the loop.
    std::filesystem::create_directories(root + "/d/d/d");
    // cd d works three times from the root, then fails: the body ran three times.
    EXPECT_EQ(out("while cd d; do pwd; done; echo $?; cd /"), "/d\n/d/d\n/d/d/d\n0\n");
    // The loop's status is that of the last body run, here false, and not that of the cd that
    // ended it. The closing cd / matters because the next text starts in whatever directory this
    // one leaves.
    EXPECT_EQ(out("while cd d; do false; done; echo $?; cd /"), "1\n");
    // The body runs in the shell itself, so LOOPS grows from empty to 1, 12 and 123 and is still
    // set after done.
    EXPECT_EQ(out("LOOPS=; for i in 1 2 3; do LOOPS=$LOOPS$i; done; echo $LOOPS"), "123\n");
}

TEST_F(Control, ScriptAcrossLinesWithArguments) {
    std::string printed;
    // $# counts one and two but not $0, and the unset $3 gives empty brackets. The script ends
    // with false, whose status 1 becomes run_script's result.
    int32_t status = script("#!/bin/sh\n"
                            "# counts its arguments\n"
                            "echo $0 has $# : $1 \"$2\" [$3]\n"
                            "for a in $1 $2\n"
                            "do\n"
                            "  if true\n"
                            "  then\n"
                            "    echo arg $a\n"
                            "  fi\n"
                            "done\n"
                            "while false\n"
                            "do\n"
                            "  echo never\n"
                            "done\n"
                            "exit_code=5\n"
                            "false\n",
                            {"one", "two"}, &printed);
    EXPECT_EQ(printed, "/s has 2 : one two []\narg one\narg two\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(out("echo $0 $# [$1]"), "sh 0 []\n"); // the prompt's again
}

TEST_F(Control, ScriptErrorsNameTheLine) {
    struct Case {
        const char *text;
        const char *error;
        const char *printed; // what ran before the error
    };
    // A construct left open is reported at the line that opened it, a misplaced keyword at its own
    // line, and blank lines count. Commands before a bad construct have already run, but nothing
    // inside it has. An unmatched quote is found earlier still: in that row even the first echo
    // prints nothing.
    const Case cases[] = {
        {"echo a\necho b\nfi\necho c\n", "sh: line 3: unmatched 'fi'\n", "a\nb\n"},
        {"echo a\nthen echo b\n", "sh: line 2: syntax error near 'then'\n", "a\n"},
        {"if true\nthen\necho a\n", "sh: line 1: unmatched 'if'\n", ""},
        {"if true; then\n  for x in a; do echo $x\nfi\n", "sh: line 3: syntax error near 'fi'\n",
         ""},
        {"while true; do echo a; fi", "sh: line 1: syntax error near 'fi'\n", ""},
        {"if then echo a; fi", "sh: line 1: syntax error near 'then'\n", ""},
        {"if true; then fi", "sh: line 1: syntax error near 'fi'\n", ""},
        {"echo 1\nfor in a; do echo $x; done",
         "sh: line 2: syntax error near 'for': for NAME in WORDS\n", "1\n"},
        {"for x a b; do echo; done", "sh: line 1: syntax error near 'for': for NAME in WORDS\n",
         ""},
        {"for x in a\necho x\ndone", "sh: line 2: syntax error near 'echo'\n", ""},
        {"for w in a; do echo $w; done | cat", "sh: line 1: syntax error near '| cat'\n", ""},
        {"done", "sh: line 1: unmatched 'done'\n", ""},
        {"echo a\n\necho 'b\n", "sh: line 3: syntax error: unmatched '\n", ""},
        {"if true; then echo a; fi extra", "sh: line 1: syntax error near 'extra'\n", ""},
    };
    for (const Case &c : cases) {
        std::string printed;
        EXPECT_EQ(script(c.text, {}, &printed), STATUS_SYNTAX_ERROR) << c.text;
        EXPECT_EQ(errors, c.error) << c.text;
        EXPECT_EQ(printed, c.printed) << c.text;
    }
}

TEST_F(Control, ForWordsThatAreNoWordsRunNothing) {
    // The redirection makes the word list invalid, so the loop gives status 2 and the file b is
    // not created. The text goes on to echo $?. Run as a text and not a script, the message has no
    // line number.
    EXPECT_EQ(out("for w in a > b; do echo $w; done; echo $?"), "2\n");
    EXPECT_EQ(errors, "syntax error near 'for': for NAME in WORDS\n");
    EXPECT_FALSE(std::filesystem::exists(root + "/b"));
}

TEST_F(Control, TablesThatFillUpAreReported) {
    // More pieces than a text holds: nothing runs.
    std::string many;
    // The leading echo prints nothing either, which shows that the pieces are counted before the
    // first one runs.
    for (int i = 0; i < MAX_ITEMS + 1; ++i) many += "true;";
    EXPECT_EQ(out("echo first; " + many), "");
    EXPECT_EQ(errors, "too many commands\n");
    // More words than a for loop keeps, from a pattern: the loop does not start.
    for (int i = 0; i < 300; ++i) std::ofstream(root + "/d/n" + std::to_string(i)) << "";
    // Unlike the piece count, this limit is met while running, when the pattern expands to 300
    // names. The loop fails with status 2 and the echo after it still runs.
    EXPECT_EQ(out("for f in d/n*; do echo $f; done; echo $?"), "2\n");
    EXPECT_EQ(errors, "d/n*: too many words\n");
}

TEST_F(Control, ScriptThatCannotBeRead) {
    std::vector<char *> argv{const_cast<char *>("/missing"), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_script(1, argv.data()), STATUS_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: /missing: no such file or directory\n");
    // A file of exactly SCRIPT_SIZE bytes is already too long, so the longest script is shorter
    // than that.
    std::ofstream(root + "/big") << std::string(SCRIPT_SIZE, 'e');
    argv[0] = const_cast<char *>("/big");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_script(1, argv.data()), STATUS_CANNOT_RUN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: /big: longer than a script can be\n");
}

TEST_F(Control, TypedAcrossLinesRunsOnceComplete) {
    std::vector<bool> complete;
    // An answer of false means that the text so far is kept and more is needed; the done line
    // completes the loop and runs it.
    EXPECT_EQ(typed({"for i in 1 2", "do", "  echo i=$i", "done"}, &complete), "i=1\ni=2\n");
    EXPECT_EQ(complete, (std::vector<bool>{false, false, false, true}));
    complete.clear();
    EXPECT_EQ(typed({"echo first; if true", "then echo a; fi; echo after"}, &complete),
              "first\na\nafter\n");
    EXPECT_EQ(complete, (std::vector<bool>{false, true}));
    // An error runs nothing of what was typed and starts afresh.
    complete.clear();
    // The first line's echo x is held back with the open if and is dropped with it. The error
    // answers true because nothing is pending any more, so the next line runs by itself.
    EXPECT_EQ(typed({"echo x; if true", "then echo a; done", "echo next"}, &complete), "next\n");
    EXPECT_EQ(errors, "syntax error near 'done'\n");
    EXPECT_EQ(complete, (std::vector<bool>{false, true, true}));
    complete.clear();
    typed({"fi"}, &complete);
    EXPECT_EQ(errors, "unmatched 'fi'\n");
    EXPECT_EQ(complete, std::vector<bool>{true});
    // A plain line runs at once, as before.
    complete.clear();
    EXPECT_EQ(typed({"echo plain `echo sub`"}, &complete), "plain sub\n");
    EXPECT_EQ(complete, std::vector<bool>{true});
    complete.clear();
    EXPECT_EQ(typed({"false &echo after $?"}, &complete), "after 0\n");
}

TEST_F(Control, DeepNestingIsRefused) {
    std::string text;
    // One level more than allowed. The empty output shows that the refusal comes before the
    // innermost echo can run.
    for (int i = 0; i < MAX_NESTING + 1; ++i) text += "if true; then ";
    text += "echo deep";
    for (int i = 0; i < MAX_NESTING + 1; ++i) text += "; fi";
    EXPECT_EQ(out(text), "");
    EXPECT_EQ(errors, "constructs nested too deeply\n");
    std::string five;
    // Loops have a limit of their own with its own message. The count comes from MAX_FOR_NESTING,
    // whatever the name of the string says.
    for (int i = 0; i < MAX_FOR_NESTING + 1; ++i)
        five += "for v" + std::to_string(i) + " in a; do ";
    five += "echo in";
    for (int i = 0; i < MAX_FOR_NESTING + 1; ++i) five += "; done";
    EXPECT_EQ(out(five), "");
    EXPECT_EQ(errors, "for loops nested too deeply\n");
}

} // namespace
