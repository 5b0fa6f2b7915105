// The saved register frame: kept by the trap entry at the top of the kernel
// stack, stored in every Env, and passed by user programs to sys_set_trapframe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/memory_map.h"

struct TrapFrame {
    uint32_t regs[32]; // general register i in word i
    uint32_t cp0_status;
    uint32_t hi;
    uint32_t lo;
    uint32_t cp0_badvaddr;
    uint32_t cp0_cause;
    uint32_t cp0_epc; // where the environment resumes
};

constexpr int REG_V0 = 2; // result
constexpr int REG_A0 = 4; // call number
constexpr int REG_A1 = 5;
constexpr int REG_A2 = 6;
constexpr int REG_A3 = 7;
constexpr int REG_K0 = 26; // the exception code's: every trap overwrites it
constexpr int REG_K1 = 27;
constexpr int REG_SP = 29;
constexpr int REG_RA = 31;

static_assert(sizeof(TrapFrame) == 38 * 4);
static_assert(offsetof(TrapFrame, cp0_status) == 128);
static_assert(offsetof(TrapFrame, cp0_epc) == 148);

// The frame of the call being served lies at the top of the kernel stack.
constexpr uint32_t KERNEL_TRAPFRAME_ADDR = KERNEL_STACK_TOP - sizeof(TrapFrame);
static_assert(KERNEL_TRAPFRAME_ADDR == 0x803fff68);

// Status register bits the return path to user mode relies on.
constexpr uint32_t STATUS_IE = 0x1;         // interrupts enabled
constexpr uint32_t STATUS_EXL = 0x2;        // exception level
constexpr uint32_t STATUS_ERL = 0x4;        // error level
constexpr uint32_t STATUS_KSU = 0x18;       // mode field
constexpr uint32_t STATUS_UM = 0x10;        // user mode
constexpr uint32_t STATUS_IM_MASK = 0xff00; // interrupt mask field
constexpr uint32_t STATUS_IM7 = 0x8000;     // timer interrupt unmasked
constexpr uint32_t STATUS_CU1 = 0x20000000; // coprocessor 1 (the FPU) usable
