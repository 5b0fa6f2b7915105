// The server's platform in plain memory, for the tests and the disk tool:
// what other environments do is whatever the hooks below say.
#pragma once

#include <cstdint>

// Whether a cache page is mapped by a client (default: never).
extern bool (*memory_page_mapped)(const uint8_t *page);
// Whether the reply page of an open is still mapped anywhere (default: always).
extern bool (*memory_frame_held)(uint32_t frame);
// The frame of the last reply page: each reply_page call names a new one.
extern uint32_t memory_last_frame;
// What entropy_gather and entropy_sample see (default: 0, the same every run).
extern uint32_t (*memory_entropy)();
