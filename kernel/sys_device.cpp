// Device register access for user programs: one value of 1, 2 or 4 bytes
// between a user buffer and a register inside one of the fixed windows, with
// exactly one device access of that width.
#include "kernel/sys_device.h"

#include <cstdint>

#include "abi/devices.h"
#include "abi/errors.h"
#include "kernel/arch/arch.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

// Window 0: the console serial port's registers; window 1: the primary IDE command block.
const uint32_t valid_addr_start[DEVICE_WINDOW_COUNT] = {CONSOLE_PA, IDE_PA};
const uint32_t valid_addr_end[DEVICE_WINDOW_COUNT] = {CONSOLE_PA + CONSOLE_WINDOW_SIZE,
                                                      IDE_PA + IDE_WINDOW_SIZE};
const int32_t valid_addr_space_num = DEVICE_WINDOW_COUNT;

namespace {

bool in_some_window(uint32_t pa, uint32_t len) {
    // The true end of the range: one that runs past 2^32 lies in no window.
    uint64_t end = static_cast<uint64_t>(pa) + len;
    for (int32_t i = 0; i < valid_addr_space_num; i++) {
        if (valid_addr_start[i] <= pa && end <= valid_addr_end[i]) return true;
    }
    return false;
}

// Every test a transfer must pass, in the order the calls make them.
bool device_access_ok(uint32_t va, uint32_t pa, uint32_t len) {
    if (len != 0 && !user_buffer_in_range(va, len)) return false;
    if (pa % 4 != 0 && !(len == 1 || (len == 2 && pa % 2 == 0))) return false;
    if (!in_some_window(pa, len)) return false;
    if (len == 0 || va % len != 0) return false;
    return len == 1 || len == 2 || len == 4;
}

// The two directions of a transfer, each one access per side.
template <typename T> struct ToDevice {
    static void move(uint32_t va, uint32_t pa) {
        if (!arch_user_access_ok(va, sizeof(T), false)) user_memory_fault(va, false);
        arch_dev_write<T>(pa, *reinterpret_cast<const volatile T *>(va)); // one load, one store
    }
};

template <typename T> struct FromDevice {
    static void move(uint32_t va, uint32_t pa) {
        // A register read may have an effect of its own: a caller whose
        // buffer cannot take the value ends before the device is touched.
        if (!user_prepare_write(va, sizeof(T))) user_memory_fault(va, true);
        T value = arch_dev_read<T>(pa);
        *reinterpret_cast<volatile T *>(va) = value; // one store of the register's width
    }
};

template <template <typename> class Direction>
int32_t device_call(uint32_t va, uint32_t pa, uint32_t len) {
    if (!device_access_ok(va, pa, len)) return ERR_INVALID;
    switch (len) {
    case 1: Direction<uint8_t>::move(va, pa); break;
    case 2: Direction<uint16_t>::move(va, pa); break;
    default: Direction<uint32_t>::move(va, pa); break;
    }
    return 0;
}

} // namespace

int32_t sys_write_dev(uint32_t va, uint32_t pa, uint32_t len) {
    return device_call<ToDevice>(va, pa, len);
}

int32_t sys_read_dev(uint32_t va, uint32_t pa, uint32_t len) {
    return device_call<FromDevice>(va, pa, len);
}
