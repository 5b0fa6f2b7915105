// Starting programs: an ELF image becomes a new environment's address space.
#pragma once

#include <cstdint>

#include "abi/env.h"

constexpr uint32_t USER_STACK_PAGES = 4;

// Maps every loadable segment of the ELF image into e and sets its entry
// point and stack. ERR_INVALID for an image that is not a MIPS32
// little-endian executable with its segments inside the user range.
[[nodiscard]] int32_t load_program(Env *e, const uint8_t *image, uint32_t size);

// A new runnable environment running the image, with no parent, in the given
// slot of the table or in any (ENV_ANY_SLOT). grants: ENV_FLAG_KERNEL_MODE and
// ENV_FLAG_DEVICE_* flags, only for what the boot configuration grants.
[[nodiscard]] int32_t env_create(const uint8_t *image, uint32_t size, uint32_t grants,
                                 uint32_t slot, Env **out);
