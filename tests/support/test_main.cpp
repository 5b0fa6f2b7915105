// Common main of the unit tests. Death tests fork without re-executing the
// binary: under user-mode emulation the binary cannot exec itself.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "fast");
    return RUN_ALL_TESTS();
}
