// halt: syncs the disk and stops the board, by asking init (see
// programs/halt_request.h), which alone may reset it.
#include "abi/env.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"
#include "programs/halt_request.h"

namespace {

// The hexadecimal id in text, or 0 when it is not one.
uint32_t parse_id(const char *text) {
    uint32_t id = 0;
    for (; *text != '\0'; ++text) {
        char c = *text;
        uint32_t digit = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                                                : 16;
        if (digit == 16 || id > 0x0fffffff) return 0;
        id = id << 4 | digit;
    }
    return id;
}

} // namespace

int main() {
    // Synced here too, so that a failure is reported where it can be seen.
    if (int32_t r = rt::sync(); r < 0) {
        report("halt", "sync", r);
        return EXIT_FAILED;
    }
    char value[ENV_VAR_FIELD];
    int32_t r = syscall_get_env_var(0, reinterpret_cast<uint32_t>(INIT_ID_VARIABLE),
                                    reinterpret_cast<uint32_t>(value));
    uint32_t init = r < 0 ? 0 : parse_id(value);
    if (init == 0) {
        report("halt", INIT_ID_VARIABLE, r < 0 ? r : ERR_BAD_ENV);
        return EXIT_FAILED;
    }
    ipc_send(init, HALT_REQUEST, 0, 0);
    // The board stops while init resets it; should it not, say so.
    for (int32_t i = 0; i < 1000; ++i) syscall_yield();
    report("halt", "init", ERR_UNSPECIFIED);
    return EXIT_FAILED;
}
