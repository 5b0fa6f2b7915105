// Programs and pipelines started with a trailing '&': the shell keeps their
// ids and collects each one's exit once it has ended, before the next prompt,
// so that no ended child is left waiting to be collected.
#pragma once

#include <cstdint>

constexpr int32_t BACKGROUND_MAX = 16;

// Remembers a background child. When BACKGROUND_MAX are still running, waits
// for the oldest first.
void background_started(int32_t id);

// Collects every remembered child that has ended.
void background_reap();

// Per platform: collects child `id` if it has ended, without waiting;
// true when it has ended (or is no child to wait for).
bool reap_if_ended(int32_t id);
