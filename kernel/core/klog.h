// The kernel log: every line the kernel prints, kept in a ring in kernel
// memory (the oldest bytes overwritten), read with sys_read_klog. Routine
// lines (a program started, an environment ended) go only there unless the
// boot command line says "verbose"; errors reach the console as well.
#pragma once

#include <cstdint>

#include "abi/syscalls.h"

// Set once at boot from the command line: routine lines reach the console too.
extern bool klog_verbose;

// A routine line: into the log, and onto the console only when verbose.
void logk(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One byte into the ring; printk calls it for every byte it prints.
void klog_putc(char c);

// The bytes logged since boot (modulo 2^32): the offset the next byte gets.
uint32_t klog_end();

// Copies up to len kept bytes from *offset on into dst and advances *offset
// past them. An offset that names no kept byte (overwritten, or not yet
// written) reads from the oldest kept byte instead. Returns the bytes copied.
uint32_t klog_copy(uint32_t *offset, char *dst, uint32_t len);

// Tests: an empty log, quiet, whose next byte gets offset logged_before.
void klog_reset(uint32_t logged_before = 0);
