// What the file server needs of the machine besides the disk: memory for its
// cache and reply pages, and what it may learn of other environments. On the
// board (platform_malta.cpp) these are pages of its own address space and the
// read-only windows; the tests and the disk tool use plain memory
// (platform_memory.cpp).
#pragma once

#include <cstdint>

constexpr uint32_t CACHE_BLOCKS = 1024; // cached blocks, 4 MiB of the server's memory at most

// The page of cache slot `slot`, or null when no memory is left.
uint8_t *cache_slot_page(uint32_t slot);
// The slot whose page `page` is (a slot's page keeps its place, a fresh one
// after a detach too), or CACHE_BLOCKS for a page that is no slot's.
uint32_t cache_slot_of(const uint8_t *page);
// Gives cache slot `slot` a fresh page in place of the one clients map, which
// they keep as their own: the new page, or null when no memory is left.
uint8_t *cache_slot_detach(uint32_t slot);
// True while another environment maps the page (a client's map of a block).
bool page_mapped_elsewhere(const uint8_t *page);
// A page of zeros that is only ever shared read-only: holes in files.
const uint8_t *zero_page();
// The descriptor page of open-file slot `slot`, the reply to an open: made
// zeroed on the slot's first open, then kept mapped by the server, which
// hands it out again to the slot's next open. Null when no memory is left.
uint8_t *descriptor_page(uint32_t slot);
// True while an environment other than the server maps slot's descriptor page.
bool descriptor_page_held(uint32_t slot);
// True while environment `id` lives: its slot still holds it, and it has not
// ended (a zombie has).
bool env_alive(uint32_t id);
// Words that differ from boot to boot as far as the platform can observe
// (timings of the disk, where other environments were interrupted). Costly:
// taken once, to key the generator of file ids.
void entropy_gather(uint32_t (&words)[8]);
// A cheap word that changes with what the platform observed since the last.
uint32_t entropy_sample();

// What a client is doing, as the environment table shows it.
enum ClientState : uint32_t {
    CLIENT_WAITING,  // in a receive: an answer goes through at once
    CLIENT_RUNNABLE, // running or about to: likely between its send and its receive
    CLIENT_BLOCKED,  // waiting for something else
    CLIENT_GONE,     // ended, or its slot holds another environment
};
ClientState client_state(uint32_t id);
// Sends an answer: 0, ERR_NOT_RECEIVING while the client does not wait, or
// another error when it cannot take it (it ended).
int32_t client_send(uint32_t client, int32_t value, const uint8_t *page, uint32_t perm);
// Gives the processor to others for a moment.
void server_yield();
// Asks for the alarm message (from 0, IPC_VALUE_ALARM) in `ms` milliseconds,
// replacing the one asked for before.
void server_alarm(uint32_t ms);
