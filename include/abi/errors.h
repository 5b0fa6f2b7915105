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
