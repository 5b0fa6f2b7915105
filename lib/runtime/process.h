// Program lifetime on the board: ending the program and copying it into a
// new environment.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"

// Ends the program with an exit code; the kernel reports it on the console.
[[noreturn]] void exit(int32_t code);

// The exit code of a program stopped by _user_panic.
constexpr int32_t PANIC_EXIT_CODE = 255;

// Makes a child environment with a copy of the caller's address space: pages
// mapped read-only or shared (PTE_SHARED) are shared, every other writable page
// is copied. The child inherits the write-fault handler too. Returns the
// child's id in the parent, 0 in the child, a negative error code on failure.
int32_t fork();

// A page of the address space that the runtime borrows for a moment while it
// fills a page for another environment (fork, the write-fault handlers);
// programs leave it unmapped. It shares its page table with the stack.
constexpr uint32_t RUNTIME_SCRATCH_VA = 0x7f000000;
static_assert(in_user_range(RUNTIME_SCRATCH_VA) && RUNTIME_SCRATCH_VA % PAGE_SIZE == 0);
static_assert(RUNTIME_SCRATCH_VA >> PDE_SHIFT == (USER_STACK_TOP - 1) >> PDE_SHIFT);

// The console session's page (the queue of typed bytes a session's programs
// share), just above the scratch page; the descriptor table follows it.
constexpr uint32_t CONSOLE_SESSION_VA = RUNTIME_SCRATCH_VA + PAGE_SIZE;
