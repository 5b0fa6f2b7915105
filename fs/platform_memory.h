// The server's platform in plain memory, for the tests and the disk tool:
// what other environments do is whatever the hooks below say.
#pragma once

#include <cstdint>

#include "fs/platform.h"

// Whether a cache page is mapped by a client (default: never).
extern bool (*memory_page_mapped)(const uint8_t *page);
// Asked for a fresh page for a cache page that clients map, which they keep
// as their own: whether there was memory for one (default: there was). The
// slot goes on with the same memory.
extern bool (*memory_page_detached)(const uint8_t *page);
// Whether a client maps open-file slot's descriptor page once handed out
// (default: never, as when every client unmaps it at close).
extern bool (*memory_descriptor_held)(uint32_t slot);
// Whether an environment lives (default: every one does).
extern bool (*memory_env_alive)(uint32_t id);
// Forgets which descriptor pages were handed out.
void memory_descriptors_reset();
// What entropy_gather and entropy_sample see (default: 0, the same every run).
extern uint32_t (*memory_entropy)();
// What client_state says (default: every client waits), and where
// client_send goes (default: taken when the client waits, as the kernel does).
extern ClientState (*memory_client_state)(uint32_t id);
extern int32_t (*memory_client_send)(uint32_t client, int32_t value, const uint8_t *page,
                                     uint32_t perm);
// The last alarm asked for, in ms (0: none or cancelled), and how many yields.
extern uint32_t memory_alarm_ms;
extern uint32_t memory_yields;
