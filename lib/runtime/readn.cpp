// readn on each platform's read: the same loop wherever read comes from.
#include "lib/runtime/io.h"

namespace rt {

int32_t readn(int32_t fd, void *buffer, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        int32_t r = read(fd, static_cast<char *>(buffer) + done, n - done);
        if (r < 0) return r;
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(done);
}

} // namespace rt
