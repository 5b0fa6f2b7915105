// What bench_ping tells bench_pong besides the values it bounces.
#pragma once

#include <cstdint>

constexpr uint32_t PING_DONE = 0xffffffff; // the last message: pong ends
constexpr uint32_t PING_ONE_CALL =
    0xfffffffe; // from this one on, pong answers and waits in one call
