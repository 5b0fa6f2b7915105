// echo [WORD...]: the words, separated by one blank, and a line end.
#include "programs/bin/tool.h"

#include <cstring>

int main(int argc, char **argv) {
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        ok = write_out(argv[i], static_cast<uint32_t>(strlen(argv[i])));
        if (ok && i + 1 < argc) ok = write_out(" ", 1);
    }
    if (ok) ok = write_out("\n", 1);
    if (!ok) rt::errorf("echo: cannot write\n");
    return ok ? EXIT_OK : EXIT_FAILED;
}
