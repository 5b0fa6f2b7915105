// Where the file server keeps its pages on the board: above the program,
// below the stack, away from anything the runtime uses.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"
#include "fs/open_files.h"
#include "fs/platform.h"

constexpr uint32_t SERVER_REQUEST_VA = 0x0f000000;    // each request's page arrives here
constexpr uint32_t SERVER_DESCRIPTOR_VA = 0x0e000000; // open-file slot i's page at + i pages
constexpr uint32_t SERVER_ZERO_VA = 0x0f002000;       // zeros, shared read-only for holes
constexpr uint32_t SERVER_CACHE_VA = 0x10000000;      // cache slot i at + i pages
static_assert(in_user_range(SERVER_CACHE_VA + CACHE_BLOCKS * PAGE_SIZE - 1));
static_assert(SERVER_DESCRIPTOR_VA + OPEN_FILES_MAX * PAGE_SIZE <= SERVER_REQUEST_VA);
