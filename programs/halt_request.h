// How a program asks init to stop the board: a message of value HALT_REQUEST
// to the environment whose id (in hexadecimal) the read-only variable INIT_ID
// holds. init, which the boot command line grants the reset register, syncs
// the disk and then resets the board, which ends QEMU (it runs with -no-reboot).
#pragma once

#include <cstdint>

constexpr const char *INIT_ID_VARIABLE = "INIT_ID";
constexpr uint32_t HALT_REQUEST = 0x48414c54; // "HALT"
