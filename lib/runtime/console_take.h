// The seam between the console descriptor's read path and the terminal's
// input handling: every byte typed goes through console_take, which echoes
// what the user must see and stores the bytes a reader of descriptor 0 gets.
// The plain version echoes and delivers each byte as typed; a program may
// link another in its place (the same function, defined before the runtime).
#pragma once

#include <cstdint>

constexpr uint32_t CONSOLE_TAKE_MAX = 8; // bytes one typed byte may deliver

// Returns how many bytes (0 to CONSOLE_TAKE_MAX) it stored in delivered.
uint32_t console_take(char typed, char (&delivered)[CONSOLE_TAKE_MAX]);
