// A word the attack programs look for where no program should find another's.
#pragma once

#include <cstdint>

constexpr uint32_t KEPT_SECRET = 0x5ec7e75e;
