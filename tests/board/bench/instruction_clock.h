// Counting instructions from inside a program that the boot configuration
// runs in kernel mode, so that it may read the CP0 Count register. Under
// QEMU's -icount shift=0 every instruction takes the same virtual time, so
// Count ticks convert to instructions at a fixed rate, which calibrate()
// measures on a loop of known length.
#pragma once

#include <cstdint>

inline uint32_t read_count() {
    uint32_t v;
    asm volatile("mfc0 %0, $9" : "=r"(v));
    return v;
}

// A loop of exactly 3 instructions per iteration.
inline void spin(uint32_t iterations) {
    asm volatile(".set push\n\t.set noreorder\n"
                 "1:\taddiu %0, %0, -1\n\t"
                 "bnez %0, 1b\n\t"
                 "nop\n\t"
                 ".set pop"
                 : "+r"(iterations));
}

// Instructions per Count tick, times 1000. (All the arithmetic here stays
// within 32 bits: the board's programs link no 64-bit division helpers.)
// Count runs on while other environments do: a timer interrupt inside the
// loop would add their instructions to its ticks (at boot the file server
// mounts meanwhile) and make every figure come out low. Each loop is short
// beside a time slice, so the fastest of a few had no interruption.
inline uint32_t calibrate() {
    constexpr uint32_t ITERATIONS = 20000;
    constexpr uint32_t TRIES = 8;
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 0; i < TRIES; i++) {
        uint32_t start = read_count();
        spin(ITERATIONS);
        uint32_t ticks = read_count() - start;
        if (ticks < best) best = ticks;
    }
    return 3 * ITERATIONS * 1000 / best;
}

// Instructions (times 10, for one decimal) that ticks stand for, per iteration.
inline uint32_t per_iteration_x10(uint32_t ticks, uint32_t milli_rate, uint32_t iterations) {
    uint32_t instructions = ticks / 1000 * milli_rate + ticks % 1000 * milli_rate / 1000;
    return instructions * 10 / iterations;
}
