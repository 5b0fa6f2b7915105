#include "fs/platform_memory.h"

#include <cstring>

#include "abi/disk_format.h"
#include "fs/platform.h"

bool (*memory_page_mapped)(const uint8_t *page) = [](const uint8_t *) { return false; };
bool (*memory_env_alive)(uint32_t envid) = [](uint32_t) { return true; };

namespace {
alignas(DISK_BLOCK_SIZE) uint8_t cache_pages[CACHE_BLOCKS][DISK_BLOCK_SIZE];
alignas(DISK_BLOCK_SIZE) const uint8_t zeros[DISK_BLOCK_SIZE] = {};
alignas(DISK_BLOCK_SIZE) uint8_t reply[DISK_BLOCK_SIZE];
} // namespace

uint8_t *cache_slot_page(uint32_t slot) {
    return cache_pages[slot];
}

bool page_mapped_elsewhere(const uint8_t *page) {
    return memory_page_mapped(page);
}

bool env_alive(uint32_t envid) {
    return memory_env_alive(envid);
}

const uint8_t *zero_page() {
    return zeros;
}

uint8_t *reply_page() {
    std::memset(reply, 0, sizeof reply);
    return reply;
}
