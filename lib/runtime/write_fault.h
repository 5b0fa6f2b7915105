// User-level handling of write faults: a store to a page mapped without write
// permission resumes the program in its handler, on a stack of its own, with
// the faulting frame; when the handler returns the program goes on from that
// frame (so the store is tried again), registers and pc as the handler left
// them, resumed by the runtime itself without a system call (the status word
// stays the kernel's). It writes two words just below the frame's stack
// pointer on the way, which no code may keep data in.
#pragma once

#include <cstdint>

#include "abi/trapframe.h"

using WriteFaultHandler = void (*)(TrapFrame *frame);

// Maps the write-fault stack page if needed and sends the caller's write
// faults to handler. Returns 0 or a negative error code.
int32_t set_write_fault_handler(WriteFaultHandler handler);

// Replaces the page at va with a private, writable copy of its contents
// (perm adds flag bits to PTE_VALID | PTE_DIRTY). Returns 0 or a negative error.
int32_t make_private_writable_copy(uint32_t va, uint32_t perm);
