// Kernel console output and input, kernel printing and panic.
#pragma once

#include <cstdarg>

void printcharc(char c);
int scancharc(); // the next console character as the device hands it over; 0 when none

void printk(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *format, va_list ap);

[[noreturn]] void _panic(const char *file, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#define panic(...) _panic(__FILE__, __LINE__, __func__, __VA_ARGS__)
