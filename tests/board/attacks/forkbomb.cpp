// forkbomb: forks without end, and so does every child, each forking again
// as soon as it runs. Typed at the shell's prompt it must not take what the
// system needs to go on: its forks stop short of the environments kept in
// reserve, the shell still answers Ctrl-C, which ends the whole tree, and
// everything works afterwards (tests/board: the fork bomb).
//
// The first environment says once how far it got, counting the slots in use
// in the environment table, then goes on trying like the rest.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "lib/runtime/io.h"

namespace {

uint32_t slots_in_use() {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    uint32_t used = 0;
    for (uint32_t i = 0; i < NENV; i++) used += envs[i].status != ENV_STATUS_FREE;
    return used;
}

} // namespace

int main() {
    bool first = true;
    bool told = false;
    for (;;) {
        int32_t r = rt::fork();
        if (r == 0) {
            first = false;
        } else if (r < 0 && first && !told) {
            told = true;
            rt::printf("forkbomb: fork refused (%s) with %u environments in use\n", error_name(r),
                       slots_in_use());
        }
    }
}
