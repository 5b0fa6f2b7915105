// printf-style formatting onto a character sink, without the hosted library:
// %d %i %u %x %X %p %c %s %%, with the flags '-' and '0', a width, and 'l'.
#pragma once

#include <cstdarg>

using FormatSink = void (*)(void *context, char c);

void vformat(FormatSink sink, void *context, const char *format, va_list ap);
