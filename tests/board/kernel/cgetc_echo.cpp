// Reads the console through the cgetc call until a '.', then prints what it
// read in one line. cgetc does not wait: 0 means nothing has arrived yet.
#include <cstdint>

#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

int main() {
    char line[64];
    uint32_t n = 0;
    while (n < sizeof line - 1) {
        int32_t c = syscall_cgetc();
        if (c == 0) {
            syscall_yield();
            continue;
        }
        line[n++] = static_cast<char>(c);
        if (c == '.') break;
    }
    line[n] = '\0';
    printf("cgetc read: %s\n", line);
    return 0;
}
