// kill ID...: ends each environment named by its id (in hex, as ps shows it)
// and all it made. The kernel decides who may end whom: a program ends itself,
// what it made, and what the shell that started it started beside it.
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"

namespace {

// The id in hex, with or without 0x; false when it is not one.
bool parse_id(const char *text, uint32_t *id) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (!*text) return false;
    uint32_t value = 0;
    for (const char *p = text; *p; p++) {
        char c = *p;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        if (p - text >= 8) return false; // more than 32 bits
        value = value << 4 | digit;
    }
    *id = value;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: kill ID...\n");
        return EXIT_USAGE;
    }
    int32_t status = EXIT_OK;
    for (int i = 1; i < argc; i++) {
        uint32_t id;
        // 0 would name the caller itself: not what anyone typing it means.
        if (!parse_id(argv[i], &id) || id == 0) {
            report("kill", argv[i], ERR_INVALID);
            status = EXIT_USAGE;
            continue;
        }
        if (int32_t r = syscall_env_destroy(id); r < 0) {
            report("kill", argv[i], r);
            status = EXIT_FAILED;
        }
    }
    return status;
}
