// sleep SECONDS: waits that long (fractions to the millisecond: "0.25"), on
// the kernel's alarm, without using the processor meanwhile.
#include "abi/env.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"

namespace {

// Milliseconds in "S", "S.", "S.F" or ".F" (F cut at three digits); false
// when it is not such a number or is longer than an alarm may be.
bool parse_seconds(const char *text, uint32_t *ms) {
    uint64_t whole = 0;
    const char *p = text;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++, digits = true) {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        if (whole > ALARM_MS_MAX / 1000) return false;
    }
    uint64_t fraction = 0;
    if (*p == '.') {
        p++;
        for (uint32_t place = 100; *p >= '0' && *p <= '9'; p++, place /= 10, digits = true)
            fraction += static_cast<uint64_t>(*p - '0') * place;
    }
    if (*p || !digits) return false;
    uint64_t total = whole * 1000 + fraction;
    if (total > ALARM_MS_MAX) return false;
    *ms = static_cast<uint32_t>(total);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    uint32_t ms;
    if (argc != 2 || !parse_seconds(argv[1], &ms)) {
        rt::errorf("usage: sleep SECONDS (such as 2 or 0.5)\n");
        return EXIT_USAGE;
    }
    if (ms == 0) return EXIT_OK;
    if (int32_t r = syscall_set_alarm(ms); r < 0) {
        report("sleep", argv[1], r);
        return EXIT_FAILED;
    }
    // The alarm comes from no environment (0); any other message is not it.
    for (;;) {
        uint32_t from = 0;
        uint32_t value = ipc_recv(&from, 0, nullptr);
        if (from == 0 && value == IPC_VALUE_ALARM) return EXIT_OK;
    }
}
