#include "fs/platform_memory.h"

#include <cstring>

#include "abi/disk_format.h"
#include "fs/platform.h"

bool (*memory_page_mapped)(const uint8_t *page) = [](const uint8_t *) { return false; };
bool (*memory_frame_held)(uint32_t frame) = [](uint32_t) { return true; };
uint32_t memory_last_frame;
uint32_t (*memory_entropy)() = [] { return 0u; };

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

const uint8_t *zero_page() {
    return zeros;
}

uint8_t *reply_page(uint32_t *frame) {
    std::memset(reply, 0, sizeof reply);
    *frame = ++memory_last_frame;
    return reply;
}

bool frame_held(uint32_t frame) {
    return memory_frame_held(frame);
}

void entropy_gather(uint32_t (&words)[8]) {
    for (uint32_t &w : words) w = memory_entropy();
}

uint32_t entropy_sample() {
    return memory_entropy();
}
