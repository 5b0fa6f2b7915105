// A stand-in machine for the harness's own tests: says "ready", echoes what
// it is typed, and resets the board (which ends QEMU under -no-reboot) when
// it reads 'q'. Booted straight from -kernel, like the console programs.
#include <cstdint>

#include "abi/devices.h"

namespace {

constexpr uint32_t LINE_STATUS_REG = CONSOLE_DATA_REG + 5;
constexpr uint8_t LINE_STATUS_DATA_READY = 0x01;
constexpr uint32_t BOARD_RESET_REG = 0xbf000500; // Malta's software reset register
constexpr uint8_t BOARD_RESET = 0x42;

volatile uint8_t &reg(uint32_t address) {
    return *reinterpret_cast<volatile uint8_t *>(address);
}

void put(char c) {
    reg(CONSOLE_DATA_REG) = static_cast<uint8_t>(c);
}

} // namespace

extern "C" [[noreturn]] [[gnu::section(".text.start")]] void _start() {
    for (const char *s = "ready\n"; *s != '\0'; ++s) put(*s);
    for (;;) {
        while ((reg(LINE_STATUS_REG) & LINE_STATUS_DATA_READY) == 0) {
        }
        const char c = static_cast<char>(reg(CONSOLE_DATA_REG));
        if (c == 'q') {
            reg(BOARD_RESET_REG) = BOARD_RESET;
            for (;;) asm volatile(""); // until the reset takes effect
        }
        put(c);
    }
}
