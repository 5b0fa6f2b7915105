// clear: empties the terminal's screen (ANSI erase display) and puts the
// cursor at the top left.
#include "programs/bin/tool.h"

int main(int argc, char **) {
    if (argc > 1) {
        rt::errorf("usage: clear\n");
        return EXIT_USAGE;
    }
    constexpr char CLEAR[] = "\x1b[H\x1b[2J";
    return write_out(CLEAR, sizeof CLEAR - 1) ? EXIT_OK : EXIT_FAILED;
}
