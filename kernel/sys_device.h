// The device windows user programs may reach through sys_write_dev and
// sys_read_dev: physical ranges [valid_addr_start[i], valid_addr_end[i]).
// Each asks its caller for a right of its own, an ENV_FLAG_DEVICE_* flag.
#pragma once

#include <cstdint>

constexpr int32_t DEVICE_WINDOW_COUNT = 3;

extern const uint32_t valid_addr_start[DEVICE_WINDOW_COUNT];
extern const uint32_t valid_addr_end[DEVICE_WINDOW_COUNT];
extern const int32_t valid_addr_space_num;

struct Env;
// An environment ends: a bus-master transfer it started is stopped and its
// pages let go, before any of them can be freed with its address space.
void dma_env_ended(const Env *e);
