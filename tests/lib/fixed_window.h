// The tests stand in for the kernel: they map the read-only windows of a user
// address space as ordinary writable memory at their real addresses.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Maps size zeroed bytes at exactly addr, replacing whatever a previous test
// left there. qemu-mipsel ignores MAP_FIXED_NOREPLACE, so callers compare the
// result with addr.
inline void *map_fixed_window(uint32_t addr, size_t size) {
    return mmap(reinterpret_cast<void *>(addr), size, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

inline void *window_ptr(uint32_t addr) {
    return reinterpret_cast<void *>(addr);
}
