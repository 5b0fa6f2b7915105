// The server's platform in plain memory, for the tests and the disk tool:
// what other environments do is whatever the hooks below say.
#pragma once

#include <cstdint>

// Whether a cache page is mapped by a client (default: never).
extern bool (*memory_page_mapped)(const uint8_t *page);
// Whether an environment still exists (default: always).
extern bool (*memory_env_alive)(uint32_t envid);
