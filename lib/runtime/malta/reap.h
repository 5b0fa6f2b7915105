// Ending a child and freeing its slot at once (fork and spawn when they fail
// half-way, wait once the child has ended).
#pragma once

#include <cstdint>

#include "abi/env.h"
#include "abi/memory_map.h"
#include "lib/trapstubs.h"

inline const volatile Env &env_record(uint32_t id) {
    return reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
}

// A destroyed child stays a zombie until destroyed again by its parent.
inline void reap(uint32_t id) {
    syscall_env_destroy(id);
    if (env_record(id).id == id && env_record(id).status == ENV_STATUS_ZOMBIE) {
        syscall_env_destroy(id);
    }
}
