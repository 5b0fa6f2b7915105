// The server's platform in plain memory, for the tests and the disk tool:
// what other environments do is whatever the hooks below say.
#pragma once

#include <cstdint>

// Whether a cache page is mapped by a client (default: never).
extern bool (*memory_page_mapped)(const uint8_t *page);
// Whether a client maps open-file slot's descriptor page once handed out
// (default: never, as when every client unmaps it at close).
extern bool (*memory_descriptor_held)(uint32_t slot);
// Whether an environment lives (default: every one does).
extern bool (*memory_env_alive)(uint32_t id);
// Forgets which descriptor pages were handed out.
void memory_descriptors_reset();
// What entropy_gather and entropy_sample see (default: 0, the same every run).
extern uint32_t (*memory_entropy)();
