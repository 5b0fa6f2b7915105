/*
 * Serves the platform calls from static arrays, so nothing is allocated and a null page can come
 * only from the detach hook. Questions about other environments go through replaceable function
 * pointers, read at each call, so an answer can change between two requests. Alarms and yields are
 * just recorded: no time passes and nothing is scheduled.
 */
#include "fs/platform_memory.h"

#include <cstring>

#include "abi/disk_format.h"
#include "abi/errors.h"
#include "fs/open_files.h"
#include "fs/platform.h"

bool (*memory_page_mapped)(const uint8_t *page) = [](const uint8_t *) { return false; };
bool (*memory_descriptor_held)(uint32_t slot) = [](uint32_t) { return false; };
bool (*memory_page_detached)(const uint8_t *page) = [](const uint8_t *) { return true; };
uint32_t (*memory_entropy)() = [] { return 0u; };
bool (*memory_env_alive)(uint32_t id) = [](uint32_t) { return true; };

namespace {
alignas(DISK_BLOCK_SIZE) uint8_t cache_pages[CACHE_BLOCKS][DISK_BLOCK_SIZE];
alignas(DISK_BLOCK_SIZE) const uint8_t zeros[DISK_BLOCK_SIZE] = {};
alignas(DISK_BLOCK_SIZE) uint8_t descriptors[OPEN_FILES_MAX][DISK_BLOCK_SIZE];
bool handed_out[OPEN_FILES_MAX];
} // namespace

void memory_descriptors_reset() {
    // Only the flags are cleared; the pages keep the bytes of earlier opens.
    for (bool &h : handed_out) h = false;
}

uint8_t *cache_slot_page(uint32_t slot) {
    return cache_pages[slot];
}

uint32_t cache_slot_of(const uint8_t *page) {
    auto offset = static_cast<uintptr_t>(page - &cache_pages[0][0]);
    // A pointer below the array would wrap to a huge offset, so it is turned away first; one just
    // past the last slot divides to exactly CACHE_BLOCKS, which is also the answer for no slot.
    return page >= &cache_pages[0][0] && offset % DISK_BLOCK_SIZE == 0 &&
                   offset / DISK_BLOCK_SIZE < CACHE_BLOCKS
               ? static_cast<uint32_t>(offset / DISK_BLOCK_SIZE)
               : CACHE_BLOCKS;
}

uint8_t *cache_slot_detach(uint32_t slot) {
    return memory_page_detached(cache_pages[slot]) ? cache_pages[slot] : nullptr;
}

bool page_mapped_elsewhere(const uint8_t *page) {
    return memory_page_mapped(page);
}

const uint8_t *zero_page() {
    return zeros;
}

uint8_t *descriptor_page(uint32_t slot) {
    handed_out[slot] = true;
    return descriptors[slot];
}

bool descriptor_page_held(uint32_t slot) {
    // A slot not handed out is free whatever the hook says, so open_file_slot can still find
    // unused slots under a hook that always answers true.
    return handed_out[slot] && memory_descriptor_held(slot);
}

bool env_alive(uint32_t id) {
    return memory_env_alive(id);
}

void entropy_gather(uint32_t (&words)[8]) {
    for (uint32_t &w : words) w = memory_entropy();
}

uint32_t entropy_sample() {
    return memory_entropy();
}

ClientState (*memory_client_state)(uint32_t id) = [](uint32_t) { return CLIENT_WAITING; };
int32_t (*memory_client_send)(uint32_t client, int32_t value, const uint8_t *page, uint32_t perm) =
    [](uint32_t client, int32_t, const uint8_t *, uint32_t) {
        // Asks the state hook at send time, so replacing memory_client_state alone also changes
        // what this default returns.
        ClientState s = memory_client_state(client);
        return s == CLIENT_WAITING ? 0 : s == CLIENT_GONE ? ERR_BAD_ENV : ERR_NOT_RECEIVING;
    };
uint32_t memory_alarm_ms;
uint32_t memory_yields;

ClientState client_state(uint32_t id) {
    return memory_client_state(id);
}

int32_t client_send(uint32_t client, int32_t value, const uint8_t *page, uint32_t perm) {
    return memory_client_send(client, value, page, perm);
}

void server_yield() {
    memory_yields++;
}

void server_alarm(uint32_t ms) {
    memory_alarm_ms = ms;
}
