#include "programs/shell/background.h"

#include <array>

#include "lib/runtime/io.h"

namespace {

std::array<int32_t, BACKGROUND_MAX> running;
int32_t running_count = 0;

} // namespace

void background_started(int32_t id) {
    if (running_count == BACKGROUND_MAX) {
        rt::wait(running[0]);
        for (int32_t i = 1; i < running_count; ++i) running[i - 1] = running[i];
        --running_count;
    }
    running[running_count++] = id;
}

void background_reap() {
    int32_t kept = 0;
    for (int32_t i = 0; i < running_count; ++i) {
        if (!reap_if_ended(running[i])) running[kept++] = running[i];
    }
    running_count = kept;
}
