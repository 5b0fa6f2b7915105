// The reference count of the physical page behind a virtual address of the
// caller's own address space, read from the windows the kernel maps into it.
#pragma once

#include <cstdint>

// The page's ref_count (0 to 65535), or 0 when nothing is mapped at va.
// Only bits 12-31 of va matter. Makes no system call.
uint32_t framecount(uint32_t va);
