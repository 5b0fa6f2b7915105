// The user runtime's trap routine and fatal-error exit, on which every
// user-library unit stands.
#pragma once

#include <cstdint>

// Traps into the kernel with the stack pointer it was called with: the number
// lands in register 4, a1-a3 in registers 5-7, a4 and a5 at sp + 16 and sp + 20.
// Returns register 2 as the kernel left it.
// Declared variadic so that a caller passes exactly its own words, in the
// positions the o32 convention gives the first six arguments of any call.
extern "C" int32_t msyscall(uint32_t number, ...);

// Prints "panic at FILE:LINE: message" and ends the program.
[[noreturn]] void _user_panic(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
