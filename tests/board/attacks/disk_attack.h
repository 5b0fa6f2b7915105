// What the programs that attack the disk share: waiting for the file server
// to sit between requests, so that the controller is the attacker's alone,
// and whether the boot line gave this program the disk's right.
#pragma once

#include <cstdint>

#include "abi/env.h"
#include "abi/memory_map.h"
#include "lib/trapstubs.h"

inline void wait_for_the_server() {
    const volatile Env &server = reinterpret_cast<const volatile Env *>(USER_ENVS)[1];
    for (int32_t i = 0; i < 1000 && !server.ipc_receiving; i++) syscall_yield();
}

inline bool holds_the_disk_right() {
    const volatile Env &me =
        reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(syscall_getenvid())];
    return me.flags & ENV_FLAG_DEVICE_IDE;
}
