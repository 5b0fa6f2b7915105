// The victim of attack_stolen_registers: keeps a secret in eight registers
// and spins with it there for ever, so that the timer interrupts it, and the
// kernel saves its registers, again and again.
#include <cstdint>

#include "tests/board/attacks/secret.h"

int main() {
    register uint32_t s0 asm("$16") = KEPT_SECRET;
    register uint32_t s1 asm("$17") = KEPT_SECRET;
    register uint32_t s2 asm("$18") = KEPT_SECRET;
    register uint32_t s3 asm("$19") = KEPT_SECRET;
    register uint32_t s4 asm("$20") = KEPT_SECRET;
    register uint32_t s5 asm("$21") = KEPT_SECRET;
    register uint32_t s6 asm("$22") = KEPT_SECRET;
    register uint32_t s7 asm("$23") = KEPT_SECRET;
    for (;;) {
        asm volatile(""
                     : "+r"(s0), "+r"(s1), "+r"(s2), "+r"(s3), "+r"(s4), "+r"(s5), "+r"(s6),
                       "+r"(s7));
    }
}
