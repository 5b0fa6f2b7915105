// The user runtime's descriptor, process and printing operations, on which the
// shell stands. They live in namespace rt: the hosted platform's C library has
// functions of the same names with other signatures, and the shell must reach
// these, never those. Each platform provides the definitions.
#pragma once

#include <cstdint>

#include "abi/file_protocol.h"
#include "lib/runtime/path.h"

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
// Waits until environment `id`, a child of the caller, has ended, and stores
// the code it ended with in *exit_code (when not null): its exit(code), or
// EXIT_CODE_FAULT / EXIT_CODE_DESTROYED (abi/env.h). Returns 0, or
// ERR_BAD_ENV when id names no child the caller may wait for (or one already
// waited for). On sim the code is the host's 8-bit status (0 to 255).
int32_t wait(int32_t id, int32_t *exit_code = nullptr);
[[noreturn]] void exit(int32_t code);

// Starts the program at `path` (resolved as open resolves it) in a new
// environment, with argv (a null-terminated array; argv[0] is the program's
// name) and the caller's descriptors, and returns its id for wait. Errors:
// ERR_NOT_FOUND, ERR_NOT_EXEC (not a program for this machine), ERR_NO_MEM,
// ERR_NO_FREE_ENV, ERR_INVALID (too many or too long arguments).
int32_t spawn(const char *path, const char *const argv[]);

// What a descriptor refers to. A directory opened with OPEN_READ reads as a
// stream of DirEntry records (abi/file_protocol.h), free ones skipped.
constexpr uint32_t FILE_KIND_REGULAR = ::FILE_KIND_REGULAR;
constexpr uint32_t FILE_KIND_DIR = ::FILE_KIND_DIR;
constexpr uint32_t FILE_KIND_CONSOLE = 2;
constexpr uint32_t FILE_KIND_PIPE = 3;
struct FileStat {
    uint32_t kind; // FILE_KIND_*
    uint32_t size; // bytes of a file or directory; 0 for the console and pipes
};
int32_t fstat(int32_t fd, FileStat *stat);

// File-system operations on paths: 0 or a negative error code.
int32_t mkdir(const char *path);
int32_t remove(const char *path); // a file, or an empty directory
int32_t sync();                   // everything written so far reaches the disk
// Moves a file or directory to the path `to`, replacing a file there (or an
// empty directory, for a directory), in one step that a power cut cannot
// split; durable once it returns 0. Errors as the file server's rename.
int32_t rename(const char *from, const char *to);

// The working directory, which relative paths start from. getcwd stores it,
// NUL-terminated, in buffer (at least PATH_SIZE bytes). chdir takes a
// directory that exists and makes it the working directory.
int32_t getcwd(char *buffer);
int32_t chdir(const char *path);

// To the terminal (descriptor 1), at once and in call order.
int32_t printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// To the debug output, which is not descriptor 1.
void debugf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// An error for the person at the terminal: to the console beside descriptor
// 1 (which may be a pipe or a file), unmarked, where debugf's lines are marked
// as the system's diagnostics.
void errorf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace rt
