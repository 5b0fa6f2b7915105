// The virtual memory map every address space shares, and the user-range test.
#pragma once

#include <cstdint>

constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PDE_SHIFT = 22;    // one directory entry covers 4 MiB
constexpr uint32_t PT_ENTRIES = 1024; // entries per page table and per directory
constexpr uint32_t PDE_SPAN = PAGE_SIZE * PT_ENTRIES;

constexpr uint32_t USER_VA_LOW = 0x003fe000; // lowest user address (below: unmapped guard)
constexpr uint32_t USER_VA_TOP = 0x7f400000; // first address above user memory
constexpr uint32_t USER_TEXT = 0x00400000;   // programs load here
constexpr uint32_t USER_STACK_TOP = USER_VA_TOP - 2 * PAGE_SIZE; // below the fault stack
constexpr uint32_t USER_FAULT_STACK_TOP = USER_VA_TOP;           // write-fault handler stack

// Read-only windows the kernel maps into every address space.
constexpr uint32_t USER_ENVS = 0x7f400000;       // the Env array
constexpr uint32_t USER_PAGES = 0x7f800000;      // the Page records
constexpr uint32_t USER_PAGE_TABLE = 0x7fc00000; // self-mapped page tables
constexpr uint32_t USER_PAGE_DIR = 0x7fdff000;   // the page directory inside them
static_assert(USER_PAGE_DIR == USER_PAGE_TABLE + (USER_PAGE_TABLE >> PAGE_SHIFT) * 4);

constexpr uint32_t KSEG0 = 0x80000000; // unmapped, cached kernel segment
constexpr uint32_t KSEG1 = 0xa0000000; // unmapped, uncached: devices
constexpr uint32_t KERNEL_STACK_TOP = 0x80400000;

// User range test in one unsigned comparison: USER_VA_LOW <= va < USER_VA_TOP.
constexpr bool in_user_range(uint32_t va) {
    return va - USER_VA_LOW < USER_VA_TOP - USER_VA_LOW;
}
static_assert(USER_VA_TOP - USER_VA_LOW == 0x7f002000);
static_assert(in_user_range(USER_VA_LOW) && !in_user_range(USER_VA_LOW - 1));
static_assert(in_user_range(USER_VA_TOP - 1) && !in_user_range(USER_VA_TOP));
