// Error codes shared by the kernel and the user library. Every fallible
// operation returns 0 or a non-negative value on success, one of these on failure.
#pragma once

#include <cstdint>

constexpr int32_t ERR_UNSPECIFIED = -1; // a failure with no better code
constexpr int32_t ERR_BAD_ENV = -2;     // no such environment, or not one the caller may act on
constexpr int32_t ERR_INVALID = -3; // bad argument: address, status, unmapped page, device access
constexpr int32_t ERR_NO_MEM = -4;  // out of physical pages
constexpr int32_t ERR_NO_SUCH_CALL = -5;    // call number outside the table
constexpr int32_t ERR_NO_FREE_ENV = -6;     // environment table or address-space ids exhausted
constexpr int32_t ERR_NOT_RECEIVING = -7;   // message target is not waiting in ipc_recv
constexpr int32_t ERR_BAD_PATH = -11;       // file-system client: path empty or too long
constexpr int32_t ERR_VAR_TABLE_FULL = -14; // all variable slots in use
constexpr int32_t ERR_VAR_READ_ONLY = -15;  // variable exists and is not writable
constexpr int32_t ERR_VAR_NOT_FOUND = -16;  // no such variable, or index out of range

// The file server, the user runtime and the program loader.
constexpr int32_t ERR_NOT_FOUND = -17;     // no such file or directory
constexpr int32_t ERR_NOT_DIR = -18;       // a path component is not a directory
constexpr int32_t ERR_IS_DIR = -19;        // the operation needs a file, the path names a directory
constexpr int32_t ERR_EXISTS = -20;        // the file exists already
constexpr int32_t ERR_DISK_FULL = -21;     // no free block or file slot left
constexpr int32_t ERR_NAME_TOO_LONG = -22; // a path component longer than FILE_NAME_MAX - 1
constexpr int32_t ERR_TOO_MANY_OPEN = -23; // the server's table of open files is full
constexpr int32_t ERR_BAD_FILE_ID = -24;   // a file id the server did not give this client
constexpr int32_t ERR_IO = -25;            // the disk is missing or failed
constexpr int32_t ERR_NOT_EMPTY = -26;     // removing a directory that still holds entries
constexpr int32_t ERR_FILE_TOO_BIG = -27;  // a size past FILE_SIZE_MAX
constexpr int32_t ERR_CORRUPT = -28;       // the file system on the disk is not sound
constexpr int32_t ERR_BAD_FD = -29;        // no such open descriptor
constexpr int32_t ERR_TOO_MANY_FDS = -30;  // the descriptor table is full
constexpr int32_t ERR_PIPE_CLOSED = -31;   // writing to a pipe that no one reads
constexpr int32_t ERR_NOT_EXEC = -32;      // not a program this machine can run
constexpr int32_t ERR_READ_ONLY = -33;     // writing through a descriptor opened for reading

// Least privilege.
constexpr int32_t ERR_NOT_PERMITTED = -34; // the caller was not granted that right
constexpr int32_t ERR_TEXT_BUSY = -35;     // the file is a running program's, or open for writing
constexpr int32_t ERR_PEER_ENDED = -36;    // the server a request waited on has ended
constexpr int32_t ERR_STALE_FILE = -37;    // opened before the file server started again
constexpr int32_t ERR_DIR_FULL = -38;      // the directory holds as many entries as it can
constexpr int32_t ERR_BAD_DISK_VERSION = -39; // a disk format this server cannot read
constexpr int32_t ERR_CACHE_SHARE = -40;      // the client maps its whole share of the file cache
constexpr int32_t ERR_BUSY = -41;             // the device is in the middle of another transfer

// A short lower-case text for an error code ("no such file or directory"), or
// "unknown error" for a code not listed here. Never null.
const char *error_name(int32_t code);
