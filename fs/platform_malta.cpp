// The server's platform on the board: pages of its own address space, and the
// read-only windows for what it may know of other environments.
#include "abi/env.h"
#include "abi/errors.h"
#include "abi/page.h"
#include "abi/pte.h"
#include "fs/ata.h"
#include "fs/disk.h"
#include "fs/open_files.h"
#include "fs/platform.h"
#include "fs/server_memory.h"
#include "lib/framecount.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/trapstubs.h"

namespace {

bool slot_allocated[CACHE_BLOCKS];
bool descriptor_allocated[OPEN_FILES_MAX];
bool zero_allocated;
constexpr uint32_t ENTROPY_FLUSHES = 4;

uint8_t *at(uint32_t va) {
    return reinterpret_cast<uint8_t *>(va);
}

// The page at va, allocated (zeroed) the first time it is asked for.
uint8_t *page_made_once(uint32_t va, bool *made) {
    if (!*made) {
        if (syscall_mem_alloc(0, va, PTE_VALID | PTE_DIRTY) < 0) return nullptr;
        *made = true;
    }
    return at(va);
}

} // namespace

uint8_t *cache_slot_page(uint32_t slot) {
    return page_made_once(SERVER_CACHE_VA + slot * PAGE_SIZE, &slot_allocated[slot]);
}

uint32_t cache_slot_of(const uint8_t *page) {
    uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page)) - SERVER_CACHE_VA;
    return offset % PAGE_SIZE == 0 && offset / PAGE_SIZE < CACHE_BLOCKS ? offset / PAGE_SIZE
                                                                        : CACHE_BLOCKS;
}

// The new page takes the slot's place in the server's address space; the
// old one stays with the clients that map it, and goes when they unmap it.
uint8_t *cache_slot_detach(uint32_t slot) {
    uint32_t va = SERVER_CACHE_VA + slot * PAGE_SIZE;
    if (syscall_mem_alloc(0, va, PTE_VALID | PTE_DIRTY) < 0) return nullptr;
    return at(va);
}

bool page_mapped_elsewhere(const uint8_t *page) {
    return framecount(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page))) > 1;
}

[[gnu::hot]] uint8_t *descriptor_page(uint32_t slot) {
    return page_made_once(SERVER_DESCRIPTOR_VA + slot * PAGE_SIZE, &descriptor_allocated[slot]);
}

// Asked at every open, for each slot it passes. A page once made stays
// mapped (the server never unmaps one), so its table exists: the entry is
// read from the table window without asking the directory first.
[[gnu::hot]] bool descriptor_page_held(uint32_t slot) {
    if (!descriptor_allocated[slot]) return false;
    Pte pte = table_window()[page_number(SERVER_DESCRIPTOR_VA) + slot];
    const auto *pages = reinterpret_cast<const volatile Page *>(USER_PAGES);
    return pages[page_number(pte)].ref_count > 1;
}

void entropy_gather(uint32_t (&words)[8]) {
    uint32_t k = 0;
    auto mix = [&](uint32_t w) {
        words[k % 8] = (words[k % 8] << 5 | words[k % 8] >> 27) ^ w;
        k++;
    };
    // A flush waits for the host to write QEMU's disk file back: its polls
    // vary most (from tens to thousands between boots), each flush anew.
    // Whether it succeeds does not matter here.
    for (uint32_t i = 0; i < ENTROPY_FLUSHES; i++) {
        disk_flush();
        mix(ata_polls());
    }
    mix(ata_polls());
}

uint32_t entropy_sample() {
    return ata_polls();
}

[[gnu::hot]] const uint8_t *zero_page() {
    return page_made_once(SERVER_ZERO_VA, &zero_allocated);
}

// The environment table is read-only for us and changes behind our back.
bool env_alive(uint32_t id) {
    const auto &e = reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
    uint32_t status = e.status;
    return e.id == id && (status == ENV_STATUS_RUNNABLE || status == ENV_STATUS_NOT_RUNNABLE);
}

ClientState client_state(uint32_t id) {
    const auto &e = reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
    uint32_t status = e.status;
    if (e.id != id || (status != ENV_STATUS_RUNNABLE && status != ENV_STATUS_NOT_RUNNABLE)) {
        return CLIENT_GONE;
    }
    if (e.ipc_receiving) return CLIENT_WAITING;
    return status == ENV_STATUS_RUNNABLE ? CLIENT_RUNNABLE : CLIENT_BLOCKED;
}

int32_t client_send(uint32_t client, int32_t value, const uint8_t *page, uint32_t perm) {
    uint32_t va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
    return syscall_ipc_try_send(client, static_cast<uint32_t>(value), va, perm);
}

void server_yield() {
    syscall_yield();
}

void server_alarm(uint32_t ms) {
    syscall_set_alarm(ms); // cannot fail: ms stays far below ALARM_MS_MAX
}
