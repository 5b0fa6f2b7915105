// Every register of the floating-point unit, set and read as a whole
// (fpu_registers.S), and the patterns the checks fill them with.
#pragma once

#include <cstddef>
#include <cstdint>

struct FpuRegisters {
    uint64_t regs[16]; // $f0/$f1, $f2/$f3, ... $f30/$f31
    uint32_t fcsr;
};
static_assert(offsetof(FpuRegisters, fcsr) == 128);

extern "C" {
void fpu_fill(const FpuRegisters *from);
void fpu_read(FpuRegisters *to);
}

// A pattern of its own for each seed: no register equal to another's or to
// zero. The control word gets rounding mode, flag and condition bits, never
// an exception enable or cause.
inline FpuRegisters fpu_pattern(uint32_t seed) {
    FpuRegisters p{};
    for (int i = 0; i < 16; i++) {
        uint64_t high = 0x9e3779b9u * (seed + 1) + static_cast<uint32_t>(i);
        p.regs[i] = high << 32 | ((seed << 8) ^ 0x5a5a0000u ^ static_cast<uint32_t>(i + 1));
    }
    p.fcsr = 0x01800000u | ((seed & 0x7fu) << 25) | (seed % 3 + 1) | (seed & 0x1fu) << 2;
    return p;
}

// The registers that differ, a bit for each; bit 16 is the control word.
inline uint32_t fpu_mismatch(const FpuRegisters &got, const FpuRegisters &want) {
    uint32_t bad = 0;
    for (int i = 0; i < 16; i++)
        if (got.regs[i] != want.regs[i]) bad |= 1u << i;
    if (got.fcsr != want.fcsr) bad |= 1u << 16;
    return bad;
}
