// Coprocessor 0 of the MIPS32 24Kf: the registers the kernel reads and writes.
#pragma once

#include <cstdint>

namespace cp0 {

constexpr int INDEX = 0;
constexpr int ENTRY_LO0 = 2;
constexpr int ENTRY_LO1 = 3;
constexpr int BAD_VADDR = 8;
constexpr int COUNT = 9;
constexpr int ENTRY_HI = 10;
constexpr int COMPARE = 11;
constexpr int STATUS = 12;
constexpr int CAUSE = 13;
constexpr int EPC = 14;

template <int Reg> inline uint32_t read() {
    uint32_t v;
    asm volatile("mfc0 %0, $%1" : "=r"(v) : "i"(Reg));
    return v;
}

template <int Reg> inline void write(uint32_t v) {
    asm volatile("mtc0 %0, $%1\n\tnop" : : "r"(v), "i"(Reg) : "memory");
}

// Config1: the number of TLB entries, less one, sits in bits 25-30.
inline uint32_t tlb_entries() {
    uint32_t config1;
    asm volatile("mfc0 %0, $16, 1" : "=r"(config1));
    return ((config1 >> 25) & 0x3f) + 1;
}

inline void tlb_read_indexed() {
    asm volatile("tlbr\n\tnop\n\tnop" ::: "memory");
}
inline void tlb_probe() {
    asm volatile("tlbp\n\tnop\n\tnop" ::: "memory");
}
inline void tlb_write_indexed() {
    asm volatile("tlbwi\n\tnop\n\tnop" ::: "memory");
}
inline void tlb_write_random() {
    asm volatile("tlbwr\n\tnop\n\tnop" ::: "memory");
}

} // namespace cp0

// Exception codes of the Cause register.
constexpr uint32_t EXC_INTERRUPT = 0;
constexpr uint32_t EXC_TLB_MODIFIED = 1;
constexpr uint32_t EXC_TLB_LOAD = 2;
constexpr uint32_t EXC_TLB_STORE = 3;
constexpr uint32_t EXC_ADDRESS_LOAD = 4;
constexpr uint32_t EXC_ADDRESS_STORE = 5;
constexpr uint32_t EXC_SYSCALL = 8;
constexpr uint32_t EXC_BREAKPOINT = 9;
constexpr uint32_t EXC_RESERVED_INSTRUCTION = 10;
constexpr uint32_t EXC_COPROCESSOR_UNUSABLE = 11;
constexpr uint32_t EXC_OVERFLOW = 12;
constexpr uint32_t EXC_TRAP = 13;

constexpr uint32_t CAUSE_IP7 = 0x8000; // timer interrupt pending
constexpr uint32_t STATUS_BEV = 0x400000;

constexpr uint32_t exception_code(uint32_t cause) {
    return (cause >> 2) & 0x1f;
}

// The coprocessor a coprocessor-unusable exception names (Cause.CE).
constexpr uint32_t coprocessor_number(uint32_t cause) {
    return (cause >> 28) & 0x3;
}
