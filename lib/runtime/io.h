// The user runtime's descriptor, process and printing operations, on which the
// shell stands. They live in namespace rt: the hosted platform's C library has
// functions of the same names with other signatures, and the shell must reach
// these, never those. Each platform provides the definitions.
#pragma once

#include <cstdint>

#include "abi/file_protocol.h"

namespace rt {

// Open modes, as the file server takes them: OPEN_READ (0) reads;
// OPEN_REWRITE (0x301) writes from the start, creating a missing file and
// emptying an existing one; OPEN_APPEND writes at the end.
constexpr int32_t OPEN_READ = static_cast<int32_t>(::OPEN_READ);
constexpr int32_t OPEN_WRITE = static_cast<int32_t>(::OPEN_WRITE);
constexpr int32_t OPEN_READ_WRITE = static_cast<int32_t>(::OPEN_READ_WRITE);
constexpr int32_t OPEN_CREATE = static_cast<int32_t>(::OPEN_CREATE);
constexpr int32_t OPEN_TRUNC = static_cast<int32_t>(::OPEN_TRUNC);
constexpr int32_t OPEN_APPEND = static_cast<int32_t>(::OPEN_APPEND);
constexpr int32_t OPEN_REWRITE = static_cast<int32_t>(::OPEN_REWRITE);

// A descriptor (0 or more) or a negative error code.
int32_t open(const char *path, int32_t mode);
// Count read, 0 at end, negative error code.
int32_t read(int32_t fd, void *buffer, uint32_t n);
// Reads until n bytes have arrived or the end; count or negative error code.
int32_t readn(int32_t fd, void *buffer, uint32_t n);
// Count written or negative error code. A write into a pipe whose read end is
// closed everywhere fails instead of waiting.
int32_t write(int32_t fd, const void *bytes, uint32_t n);
int32_t close(int32_t fd);
// 0 with fds[0] the read end and fds[1] the write end, or a negative error code.
int32_t pipe(int32_t fds[2]);
// The child's id in the parent, 0 in the child, negative on failure. The child
// gets a copy of the caller's memory and descriptors.
int32_t fork();
// Afterwards `newfd` refers to the file of `oldfd`; returns newfd or an error.
int32_t dup(int32_t oldfd, int32_t newfd);
// Returns once environment `id` has ended.
int32_t wait(int32_t id);
[[noreturn]] void exit(int32_t code);

// To the terminal (descriptor 1), at once and in call order.
int32_t printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// To the debug output, which is not descriptor 1.
void debugf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace rt
