// The shell's parser and runner: pieces, tokens, commands with their links and
// redirections, and the built-ins.
#include "lib/runtime/sim/sim_io.h"
#include "programs/shell/command.h"

#include "abi/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Follows a command line through the shell's stages, one group of tests for each. count_mulline
// and devide_mulline cut text into pieces; gettoken is loaded with a piece by a call that passes
// the text, and later calls with null read on from there. parsecmd draws on those tokens to fill
// argv, redirections and flags for one command, and runcmd carries the result out. Since the
// tokenizer keeps its place between calls, each parse test loads its text before the first
// parsecmd. The run tests work on files under a temporary root.
TEST(CommandPieces, SemicolonsOutsideQuotesSeparatePieces) {
    const char *text = "echo a;echo \"b;c\" ;; last";
    // The count is the index of the last piece, not the number of pieces: three separators give
    // pieces 0 to 3.
    EXPECT_EQ(count_mulline(text), 3);
    char piece[TEXT_SIZE];
    const char *expected[] = {"echo a", "echo \"b;c\" ", "", " last"};
    for (int32_t i = 0; i <= 3; ++i) {
        devide_mulline(text, piece, i);
        EXPECT_STREQ(piece, expected[i]) << i;
    }
    // An index past the last piece gives a negative result and an empty piece, so a caller can't
    // run stale text.
    EXPECT_LT(devide_mulline(text, piece, 4), 0);
    EXPECT_STREQ(piece, "");
}

// The '&' has to stay in its piece, since the parser learns from it that the command runs in the
// background. "a && b & c" is cut once, after the single '&', so the count is 1; the doubled one
// is a link and does not cut. In "a & ; b" only the semicolon cuts, or a blank piece would come
// between the two.
TEST(CommandPieces, AnAmpersandWithMoreAfterItEndsItsPieceAndStaysInIt) {
    struct Case {
        const char *text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"sleep 9 & echo b", {"sleep 9 &", " echo b"}},
        {"a &b&c", {"a &", "b&", "c"}},
        {"a && b & c", {"a && b &", " c"}},
        {"a & ; b", {"a & ", " b"}},            // a trailing '&' stays the piece's end
        {"a &  ", {"a &  "}},                   // only blanks after it: the same
        {"echo '&' & x", {"echo '&' &", " x"}}, // quoted: a word
        {"echo \\& x", {"echo \\& x"}},         // escaped: a word
    };
    for (const Case &c : cases) {
        EXPECT_EQ(count_mulline(c.text), static_cast<int32_t>(c.pieces.size()) - 1) << c.text;
        char piece[TEXT_SIZE];
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            devide_mulline(c.text, piece, static_cast<int32_t>(i));
            EXPECT_EQ(piece, c.pieces[i]) << c.text << " piece " << i;
        }
    }
}

// Empty text still counts as one piece, so 0 means "run piece 0", not "nothing to do".
TEST(CommandPieces, TextWithoutSemicolonIsOnePiece) {
    EXPECT_EQ(count_mulline(""), 0);
    EXPECT_EQ(count_mulline("echo a"), 0);
}

TEST(CommandPieces, UnmatchedQuoteIsReportedAndRunsNothing) {
    testing::internal::CaptureStderr();
    // Negative, to keep it apart from 0, which is a valid count.
    EXPECT_LT(count_mulline("echo \"a; b"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "syntax error: unmatched \"\n");
}

TEST(CommandTokens, WordsSymbolsAndLinks) {
    char text[] = "  echo \"a b\"x&&y||z>out <in &|";
    // This call only loads the text; the tokens come from the calls with null below.
    gettoken(text, nullptr);
    struct Expected {
        int32_t token;
        const char *word;
    };
    // Symbols need no blanks around them, and a quoted part joins the letters that touch it: "a b"
    // and x make the one word "a bx". The end is listed twice because reading on past it must keep
    // giving TOKEN_END.
    const Expected expected[] = {
        {TOKEN_WORD, "echo"},    {TOKEN_WORD, "a bx"},        {LINK_AND_THEN, nullptr},
        {TOKEN_WORD, "y"},       {LINK_OR_ELSE, nullptr},     {TOKEN_WORD, "z"},
        {TOKEN_OUTPUT, nullptr}, {TOKEN_WORD, "out"},         {TOKEN_INPUT, nullptr},
        {TOKEN_WORD, "in"},      {TOKEN_BACKGROUND, nullptr}, {TOKEN_PIPE, nullptr},
        {TOKEN_END, nullptr},    {TOKEN_END, nullptr}};
    for (const Expected &e : expected) {
        char *word = nullptr;
        ASSERT_EQ(gettoken(nullptr, &word), e.token);
        if (e.word != nullptr) {
            EXPECT_STREQ(word, e.word);
        }
    }
}

// One parsecmd call's results.
struct Parsed {
    int32_t argc;
    // Copies of the argv strings, so a test can compare them without regard to the parser's
    // buffers.
    std::vector<std::string> words;
    int32_t link;
    int32_t background;
    // Set for a background command, whose result is not to replace the status of the last one.
    int32_t keep_status;
    RelayRecord relays;
};

// Reads the next command from the text last given to gettoken, so that call must come first;
// calling again goes on after the previous link. A negative argc means a syntax error, and only
// otherwise is argv checked for its closing null.
Parsed parse_next() {
    Parsed p{};
    char *argv[MAX_ARGS];
    int32_t relay_ref = 0;
    p.argc = parsecmd(argv, &relay_ref, &p.relays, &p.background, &p.keep_status, &p.link);
    for (int32_t i = 0; i < p.argc; ++i) p.words.emplace_back(argv[i]);
    if (p.argc >= 0) {
        EXPECT_EQ(argv[p.argc], nullptr);
    }
    return p;
}

// The link reported is the one that follows the command, so the first command carries && and the
// last carries LINK_NONE.
TEST(CommandParse, CommandsEndAtTheirLinks) {
    char text[] = "false && echo a b || echo c";
    gettoken(text, nullptr);
    Parsed first = parse_next();
    EXPECT_EQ(first.words, std::vector<std::string>{"false"});
    EXPECT_EQ(first.link, LINK_AND_THEN);
    Parsed second = parse_next();
    EXPECT_EQ(second.words, (std::vector<std::string>{"echo", "a", "b"}));
    EXPECT_EQ(second.link, LINK_OR_ELSE);
    Parsed third = parse_next();
    EXPECT_EQ(third.argc, 2);
    EXPECT_EQ(third.link, LINK_NONE);
    EXPECT_EQ(third.keep_status, 0);
}

TEST(CommandParse, RedirectionsAreRecordedAndALaterOneForTheSameDescriptorWins) {
    char text[] = "cat < in > a > b";
    gettoken(text, nullptr);
    Parsed p = parse_next();
    EXPECT_EQ(p.words, std::vector<std::string>{"cat"});
    // Three redirections leave two records: "> b" takes the place of "> a", as both are for
    // descriptor 1.
    ASSERT_EQ(p.relays.count, 2);
    EXPECT_EQ(p.relays.relays[0].fd, 0);
    EXPECT_STREQ(p.relays.relays[0].path, "in");
    EXPECT_EQ(p.relays.relays[1].fd, 1);
    EXPECT_EQ(p.relays.relays[1].mode, 0x301);
    EXPECT_STREQ(p.relays.relays[1].path, "b");
}

TEST(CommandParse, DoubledGreaterThanAppends) {
    char bad[] = "echo a >> > x";
    gettoken(bad, nullptr);
    EXPECT_EQ(parse_next().argc, -1) << "'>>' needs a word after it";
    char ok[] = "echo a >>log";
    // Loading new text drops whatever the failed parse left behind.
    gettoken(ok, nullptr);
    Parsed q = parse_next();
    ASSERT_EQ(q.relays.count, 1);
    EXPECT_EQ(q.relays.relays[0].fd, 1);
    EXPECT_EQ(q.relays.relays[0].mode, OPEN_APPEND_OUTPUT);
    EXPECT_STREQ(q.relays.relays[0].path, "log");
}

TEST(CommandParse, TrailingAmpersandRunsInTheBackgroundWithoutStatus) {
    char text[] = "echo a &";
    gettoken(text, nullptr);
    Parsed p = parse_next();
    EXPECT_EQ(p.argc, 2);
    EXPECT_EQ(p.background, 1);
    EXPECT_EQ(p.keep_status, 1);
    EXPECT_EQ(p.link, LINK_NONE);
}

// An empty command is no error: argc is 0, while a syntax error gives a negative value.
TEST(CommandParse, EmptyPieceIsAnEmptyCommand) {
    char text[] = "   ";
    gettoken(text, nullptr);
    Parsed p = parse_next();
    EXPECT_EQ(p.argc, 0);
    EXPECT_EQ(p.link, LINK_NONE);
}

struct SyntaxCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters and digits.
    const char *name;
    std::string text;
    std::string message;
};

class CommandSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(CommandSyntax, ErrorIsReportedAndEndsThePiece) {
    std::string text = GetParam().text;
    gettoken(text.data(), nullptr);
    testing::internal::CaptureStderr();
    Parsed p{};
    // The error may come after a good command: "true &&" first parses as true with the link &&,
    // and only the next call fails. The loop therefore stops at an error or at the last link.
    do p = parse_next();
    while (p.argc >= 0 && p.link != LINK_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
    EXPECT_LT(p.argc, 0);
    // An error also clears the link, so a caller that loops on links stops here.
    EXPECT_EQ(p.link, LINK_NONE);
    char *word = nullptr;
    EXPECT_EQ(gettoken(nullptr, &word), TOKEN_END) << "the rest is skipped";
}

// The message names the token that could not stand where it was, so "echo a | | cat" reports the
// second '|'. A redirection without a path is the exception: "cat < && x" reports '<', not the &&
// found in the path's place.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandSyntax,
    ::testing::Values(SyntaxCase{"LinkFirst", "&& echo a", "syntax error near &&\n"},
                      SyntaxCase{"LinkLast", "true &&", "syntax error near end of line\n"},
                      SyntaxCase{"PipeFirst", "| cat", "syntax error near |\n"},
                      SyntaxCase{"PipeLast", "echo a |", "syntax error near end of line\n"},
                      SyntaxCase{"PipeTwice", "echo a | | cat", "syntax error near |\n"},
                      SyntaxCase{"PipeBeforeLink", "echo a | && x", "syntax error near &&\n"},
                      SyntaxCase{"AmpersandInside", "echo a & echo b", "syntax error near &\n"},
                      SyntaxCase{"RedirectionWithoutPath", "echo >", "syntax error near >\n"},
                      SyntaxCase{"RedirectionBeforeLink", "cat < && x", "syntax error near <\n"}),
    [](const testing::TestParamInfo<SyntaxCase> &info) { return std::string(info.param.name); });

TEST(CommandParse, TooManyWordsIsASyntaxError) {
    std::string text;
    // MAX_ARGS words would fill argv and leave no slot for the closing null.
    for (int i = 0; i < MAX_ARGS; ++i) text += "w ";
    gettoken(text.data(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_LT(parse_next().argc, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "syntax error near too many words\n");
}

// Gives each test an empty temporary root but does not touch the working directory, so the tests
// name their files from '/'.
class CommandRun : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/shell_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        rt::sim::set_root(root.c_str());
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Reads through the host's path, not the runtime. A missing file gives an empty string just as
    // an empty one does, so tests that expect no file use exists instead.
    std::string file(const std::string &name) const {
        std::stringstream contents;
        contents << std::ifstream(root + "/" + name).rdbuf();
        return contents.str();
    }

    // Parses and runs the single command `text`; returns its status.
    int32_t run(std::string text) {
        gettoken(text.data(), nullptr);
        char *argv[MAX_ARGS];
        RelayRecord relays{};
        int32_t relay_ref = 0, relay_val = 0, keep_status = 0, link = 0;
        int32_t argc = parsecmd(argv, &relay_ref, &relays, &relay_val, &keep_status, &link);
        // A negative argc is passed on as it is: runcmd turns it into STATUS_SYNTAX_ERROR.
        // relay_val is the place where parsecmd puts the background flag.
        return runcmd(text.data(), &relays, &relay_ref, argc, argv, relay_val);
    }

    std::string root;
};

// Tells which open file a descriptor stands for, so that a test can see whether a redirected
// descriptor was given back.
ino_t inode_of(int fd) {
    struct stat s {};
    fstat(fd, &s);
    return s.st_ino;
}

TEST_F(CommandRun, BuiltinsGiveTheirStatus) {
    EXPECT_EQ(run("true"), 0);
    EXPECT_EQ(run("false"), 1);
    EXPECT_EQ(run(""), 0);
}

// Blanks between words shrink to one because echo joins its arguments, while the blank inside
// quotes belongs to a word. The shell itself must get its old descriptor 1 back, or later output
// would go on into the file.
TEST_F(CommandRun, OutputRedirectionWritesTheFileAndGivesDescriptorOneBack) {
    ino_t before = inode_of(1);
    EXPECT_EQ(run("echo  hello   \"big world\" > /out"), 0);
    EXPECT_EQ(file("out"), "hello big world\n");
    EXPECT_EQ(inode_of(1), before);
}

TEST_F(CommandRun, AppendingRedirectionAddsToTheEndAndCreatesAMissingFile) {
    EXPECT_EQ(run("echo one >> /log"), 0);
    EXPECT_EQ(run("echo two >>/log"), 0);
    EXPECT_EQ(file("log"), "one\ntwo\n");
    EXPECT_EQ(run("echo three > /log"), 0);
    EXPECT_EQ(file("log"), "three\n");
}

// Without a name cat reads descriptor 0, here the redirected file; with names it reads each in
// turn, so naming the file twice doubles the text.
TEST_F(CommandRun, InputRedirectionFeedsCat) {
    std::ofstream(root + "/in") << "text\n";
    EXPECT_EQ(run("cat < /in > /out"), 0);
    EXPECT_EQ(file("out"), "text\n");
    EXPECT_EQ(run("cat /in /in > /out"), 0);
    EXPECT_EQ(file("out"), "text\ntext\n");
}

TEST_F(CommandRun, FailedRedirectionRunsNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("echo a < /missing > /out"), 1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::MatchesRegex("cannot open /missing: [a-z ]+\n"));
    // Redirections are opened from left to right and the first failure stops the rest, so the
    // output file is not even created.
    EXPECT_FALSE(std::filesystem::exists(root + "/out"));
}

TEST_F(CommandRun, UnknownCommandIsReported) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("nosuch a"), STATUS_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nosuch: command not found\n");
}

TEST_F(CommandRun, PipelinesCarryOutputThroughEveryCommand) {
    std::ofstream(root + "/in") << "from a file\n";
    EXPECT_EQ(run("echo a  b | cat | cat | cat > /out"), 0);
    EXPECT_EQ(file("out"), "a b\n");
    // The '-' makes the second cat read its input after the file, so the text arrives once from
    // /in and once through the pipe.
    EXPECT_EQ(run("cat < /in | cat /in - > /out"), 0);
    EXPECT_EQ(file("out"), "from a file\nfrom a file\n");
    // The last command's status is the pipeline's.
    EXPECT_EQ(run("true | false"), 1);
    // A failure earlier in the pipeline does not show in its status.
    EXPECT_EQ(run("false | true"), 0);
    // Descriptors 0 and 1 of the shell are as they were.
    ino_t in = inode_of(0), out = inode_of(1);
    EXPECT_EQ(run("echo x | cat > /out"), 0);
    EXPECT_EQ(inode_of(0), in);
    EXPECT_EQ(inode_of(1), out);
}

TEST_F(CommandRun, PipelineThatFailsToStartRunsNothingOfItsLastCommand) {
    rt::sim::fail_pipes(ERR_NO_MEM);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("echo a | cat > /out"), 1);
    // The forced failure would otherwise last and break the pipes of later tests.
    rt::sim::clear_hooks();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pipe: out of memory\n");
    EXPECT_FALSE(std::filesystem::exists(root + "/out"));
}

// A command's own redirection goes before the pipe: the first echo writes to /a although a pipe
// follows it, and the second gets nothing from that pipe.
TEST_F(CommandRun, RedirectionsBelongToTheirOwnCommand) {
    EXPECT_EQ(run("echo first > /a | echo second > /b"), 0);
    EXPECT_EQ(file("a"), "first\n");
    EXPECT_EQ(file("b"), "second\n");
}

TEST_F(CommandRun, AFileThatIsNoProgramIsReportedByName) {
    std::filesystem::create_directory(root + "/bin");
    std::ofstream(root + "/bin/notes") << "text\n";
    testing::internal::CaptureStderr();
    // A bare name is found in /bin, and the message repeats the name as typed, not the path found.
    // The status differs from that of a command that does not exist.
    EXPECT_EQ(run("notes"), STATUS_CANNOT_RUN);
    EXPECT_EQ(run("/bin/notes"), STATUS_CANNOT_RUN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "notes: not an executable\n/bin/notes: not an executable\n");
}

TEST_F(CommandRun, SyntaxErrorRunsNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("echo a | | cat > /out"), STATUS_SYNTAX_ERROR);
    // The message is checked elsewhere; this call only ends the capture.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(root + "/out"));
}

// The outer save holds the original descriptor 1 and the inner one holds the pipe end put there
// after it. Undoing inner first brings the pipe back, then outer brings the original; the other
// way round, descriptor 1 would be left on the pipe.
TEST(CommandSaveDup, NestedSavesComeBackInReverseOrder) {
    ino_t original = inode_of(1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    DescriptorSave outer{}, inner{};
    EXPECT_EQ(savedup(&outer, 1), 0);
    dup2(fds[1], 1);
    EXPECT_EQ(savedup(&inner, 1), 0);
    dup2(fds[0], 1);
    EXPECT_EQ(resetdup(&inner), 0);
    EXPECT_EQ(inode_of(1), inode_of(fds[1]));
    EXPECT_EQ(resetdup(&outer), 0);
    EXPECT_EQ(inode_of(1), original);
    close(fds[0]);
    close(fds[1]);
}

// Parses and runs `text` as one command.
void run_alone(char *text) {
    // Sets up no root, unlike the fixture's run, so it suits only commands that touch no files.
    gettoken(text, nullptr);
    char *argv[MAX_ARGS];
    RelayRecord relays{};
    int32_t ref = 0;
    int32_t val = 0;
    int32_t keep = 0;
    int32_t link = 0;
    int32_t argc = parsecmd(argv, &ref, &relays, &val, &keep, &link);
    runcmd(text, &relays, &ref, argc, argv, val);
}

TEST(CommandRunDeathTest, ExitBuiltinEndsTheShell) {
    char text[] = "exit";
    // The statement runs in a child process, so the exit ends that child and not the test program.
    // Without an argument the status is 0.
    EXPECT_EXIT(run_alone(text), testing::ExitedWithCode(0), "");
}

} // namespace
