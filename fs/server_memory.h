// Where the file server keeps its pages on the board: above the program,
// below the stack, away from anything the runtime uses.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"
#include "fs/platform.h"

constexpr uint32_t SERVER_REQUEST_VA = 0x0f000000; // each request's page arrives here
// An open's fresh reply page is made where its request lies, once the request
// is read: the request page is dropped by the same call, and the reply page
// is unmapped once sent, leaving the address empty for the next request.
constexpr uint32_t SERVER_REPLY_VA = SERVER_REQUEST_VA;
constexpr uint32_t SERVER_ZERO_VA = 0x0f002000;  // zeros, shared read-only for holes
constexpr uint32_t SERVER_CACHE_VA = 0x10000000; // cache slot i at + i pages
static_assert(in_user_range(SERVER_CACHE_VA + CACHE_BLOCKS * PAGE_SIZE - 1));
