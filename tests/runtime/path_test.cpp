// Path resolution against a working directory.
#include "abi/errors.h"
#include "lib/runtime/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A row with an expected string also fixes the return value, which must be that string's length:
// "/usr" with "bin/ls" has to give 11.
struct Case {
    const char *cwd;
    const char *path;
    const char *expected; // null: ERR_BAD_PATH
};

// Surplus ".." steps stop at the root, as in "/a/b" with "../../..", while "..x" is an ordinary
// name.
constexpr Case CASES[] = {
    {"/", "a", "/a"},
    {"/usr", "bin/ls", "/usr/bin/ls"},
    {"/usr", "/etc", "/etc"},
    {"/a/b", "..", "/a"},
    {"/a/b", "../../..", "/"},
    {"/", "..", "/"},
    {"/a", "./b/./c/", "/a/b/c"},
    {"/a", "b//c", "/a/b/c"},
    {"/a", ".", "/a"},
    {"/", "/", "/"},
    {"/a/b", "../c/../d", "/a/d"},
    {"/", "..x", "/..x"},
    {"/", "", nullptr},
};

TEST(ResolvePath, TableOfPaths) {
    for (const Case &c : CASES) {
        char out[rt::PATH_SIZE];
        int32_t r = rt::resolve_path(c.cwd, c.path, out);
        if (c.expected == nullptr) {
            EXPECT_EQ(r, ERR_BAD_PATH) << c.cwd << " + " << c.path;
            // Leaves before the code below builds a std::string from the null expected.
            continue;
        }
        // Ends the whole test on an unexpected refusal, before out is compared.
        ASSERT_GE(r, 0) << c.cwd << " + " << c.path;
        EXPECT_STREQ(out, c.expected) << c.cwd << " + " << c.path;
        EXPECT_EQ(r, static_cast<int32_t>(std::string(c.expected).size()));
    }
}

// The longest result fits 1023 characters; one more is refused, and a long
// relative part that ".." takes back again does not count.
TEST(ResolvePath, LengthLimit) {
    char out[rt::PATH_SIZE];
    // The slash counts towards the length, the terminator does not: 1 + 1022 gives 1023.
    std::string longest = "/" + std::string(1022, 'x');
    EXPECT_EQ(rt::resolve_path("/", longest.c_str(), out), 1023);
    std::string too_long = "/" + std::string(1023, 'x');
    EXPECT_EQ(rt::resolve_path("/", too_long.c_str(), out), ERR_BAD_PATH);
    std::string dir = "/" + std::string(1000, 'd');
    // The ".." drops the 1000-letter component, leaving "/e", hence 2.
    EXPECT_EQ(rt::resolve_path(dir.c_str(), "../e", out), 2);
    EXPECT_STREQ(out, "/e");
}

} // namespace
