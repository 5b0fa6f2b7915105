// ps: every environment the kernel holds, live or ended and not yet reaped:
// its id, its parent's, how it stands, the pages it maps, the processor time
// it has had (in timer ticks, shown as seconds) and the program it runs.
#include "abi/env.h"
#include "abi/memory_map.h"
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"

namespace {

const char *status_name(uint32_t status) {
    switch (status) {
    case ENV_STATUS_RUNNABLE: return "run";
    case ENV_STATUS_NOT_RUNNABLE: return "wait";
    case ENV_STATUS_ZOMBIE: return "ended";
    default: return "?";
    }
}

} // namespace

int main() {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    rt::printf("ID       PARENT   STATUS PAGES     TIME NAME\n");
    for (uint32_t slot = 0; slot < NENV; slot++) {
        uint32_t id = envs[slot].id;
        if (id == 0 || envs[slot].status == ENV_STATUS_FREE) continue;
        EnvInfo info{};
        // It may have ended and been reaped since the look at the table.
        if (syscall_get_env_info(id, reinterpret_cast<uint32_t>(&info)) < 0) continue;
        uint32_t ms =
            static_cast<uint32_t>(static_cast<uint64_t>(info.ticks) * TIMER_TICK_US / 1000);
        rt::printf("%08x %08x %-6s %5u %4u.%03u %s\n", info.id, info.parent_id,
                   status_name(info.status), info.pages, ms / 1000, ms % 1000,
                   info.name[0] ? info.name : "-");
    }
    return EXIT_OK;
}
