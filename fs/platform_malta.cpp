// The server's platform on the board: pages of its own address space, and the
// read-only windows for what it may know of other environments.
#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "fs/platform.h"
#include "fs/server_memory.h"
#include "lib/framecount.h"
#include "lib/trapstubs.h"

namespace {

bool slot_allocated[CACHE_BLOCKS];
bool zero_allocated;

uint8_t *at(uint32_t va) {
    return reinterpret_cast<uint8_t *>(va);
}

} // namespace

uint8_t *cache_slot_page(uint32_t slot) {
    uint32_t va = SERVER_CACHE_VA + slot * PAGE_SIZE;
    if (!slot_allocated[slot]) {
        if (syscall_mem_alloc(0, va, PTE_VALID | PTE_DIRTY) < 0) return nullptr;
        slot_allocated[slot] = true;
    }
    return at(va);
}

bool page_mapped_elsewhere(const uint8_t *page) {
    return framecount(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page))) > 1;
}

bool env_alive(uint32_t envid) {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &e = envs[envx(envid)];
    return e.id == envid && e.status != ENV_STATUS_FREE && e.status != ENV_STATUS_ZOMBIE;
}

const uint8_t *zero_page() {
    if (!zero_allocated) {
        if (syscall_mem_alloc(0, SERVER_ZERO_VA, PTE_VALID | PTE_DIRTY) < 0) return nullptr;
        zero_allocated = true;
    }
    return at(SERVER_ZERO_VA);
}

uint8_t *reply_page() {
    // A fresh page each time (the last one went to its client with the
    // reply); the kernel hands out pages zeroed.
    if (syscall_mem_alloc(0, SERVER_REPLY_VA, PTE_VALID | PTE_DIRTY) < 0) return nullptr;
    return at(SERVER_REPLY_VA);
}
