// The console descriptor: reads take typed bytes through console_take (which
// echoes them), yielding while nothing has been typed so an idle reader lets
// the others run; each write is one print call.
#include <cstring>

#include "abi/errors.h"
#include "lib/runtime/console_take.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/trapstubs.h"

namespace {

// Bytes console_take delivered beyond what the last read had room for.
char pending[CONSOLE_TAKE_MAX];
uint32_t pending_count = 0;

int32_t console_read(int32_t, Fd *, void *buffer, uint32_t n) {
    while (pending_count == 0) {
        int32_t c = syscall_cgetc();
        if (c == 0) {
            syscall_yield();
            continue;
        }
        pending_count = console_take(static_cast<char>(c), pending);
    }
    uint32_t k = pending_count < n ? pending_count : n;
    memcpy(buffer, pending, k);
    memmove(pending, pending + k, pending_count - k);
    pending_count -= k;
    return static_cast<int32_t>(k);
}

int32_t console_write(int32_t, Fd *, const void *bytes, uint32_t n) {
    int32_t r = syscall_print_cons(reinterpret_cast<uint32_t>(bytes), n);
    return r < 0 ? r : static_cast<int32_t>(n);
}

int32_t console_close(int32_t, Fd *, bool) {
    return 0;
}

} // namespace

const Device console_device = {console_read, console_write, console_close, rt::FILE_KIND_CONSOLE};
