// Physical addresses of the device registers user programs may reach, and
// the kernel-segment view of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/memory_map.h"

constexpr uint32_t IO_PORT_BASE = 0x18000000; // PC-style I/O ports, physical

constexpr uint32_t CONSOLE_PORT = 0x3f8; // serial console register block (COM1)
constexpr uint32_t CONSOLE_WINDOW_SIZE = 0x20;
constexpr uint32_t IDE_PORT = 0x1f0; // primary IDE command block
constexpr uint32_t IDE_WINDOW_SIZE = 0x8;

// The primary IDE channel's bus-master DMA registers: the kernel gives the
// PIIX4 this I/O range at boot and alone programs it; no device window holds it.
constexpr uint32_t IDE_BUS_MASTER_PORT = 0x1000;
constexpr uint32_t IDE_BUS_MASTER_SIZE = 0x10;

constexpr uint32_t CONSOLE_PA = IO_PORT_BASE + CONSOLE_PORT;
constexpr uint32_t IDE_PA = IO_PORT_BASE + IDE_PORT;

// The Malta board's software reset register: storing BOARD_RESET_VALUE there
// resets the board (QEMU, run with -no-reboot, then ends).
constexpr uint32_t BOARD_RESET_PA = 0x1f000500;
constexpr uint32_t BOARD_RESET_WINDOW_SIZE = 0x4;
constexpr uint32_t BOARD_RESET_VALUE = 0x42;

constexpr uint32_t kseg1_addr(uint32_t pa) {
    return pa | KSEG1;
}

// The console's data register, as the stand-alone programs write it.
constexpr uint32_t CONSOLE_DATA_REG = kseg1_addr(CONSOLE_PA);
static_assert(CONSOLE_DATA_REG == 0xb80003f8);

// The board's real-time clock (an MC146818 behind the PIIX4): an index
// register and a data register. Only the kernel reaches it; sys_get_clock
// reads it for anyone.
constexpr uint32_t RTC_INDEX_PA = IO_PORT_BASE + 0x70;
constexpr uint32_t RTC_DATA_PA = IO_PORT_BASE + 0x71;

// The time of day sys_get_clock hands over, in UTC.
struct ClockTime {
    uint16_t year; // 2000 to 2099
    uint8_t month; // 1 to 12
    uint8_t day;   // 1 to 31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t reserved; // 0
};
static_assert(sizeof(ClockTime) == 8);
static_assert(offsetof(ClockTime, month) == 2 && offsetof(ClockTime, second) == 6);
