// Console output for user programs on the board: printf-style formatting
// (the conversions of common/format.h) sent to the console through the kernel.
#pragma once

#include <cstdarg>
#include <cstdint>

// Each call reaches the console in whole lines where it can: output is
// gathered and handed to the kernel in as few print calls as fit a buffer,
// so one printf of a short line is never split by another environment's output.
// Returns the number of characters printed.
int32_t printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int32_t vprintf(const char *format, va_list ap);
