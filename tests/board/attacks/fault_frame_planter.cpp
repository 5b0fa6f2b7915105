// Beside attack_fault_frame: sets its own frame again and again with a secret
// in registers 0, k0 and k1, words no resume loads, so that they would stay
// in the kernel's frame slot for the next write fault of any program to show.
#include <cstdint>

#include "abi/trapframe.h"
#include "lib/trapstubs.h"
#include "tests/board/attacks/secret.h"

namespace {

alignas(8) uint8_t stack[4096];
TrapFrame planted;

[[noreturn]] void plant() {
    for (;;) {
        syscall_yield();
        syscall_set_trapframe(0, reinterpret_cast<uint32_t>(&planted)); // back to plant()
    }
}

} // namespace

int main() {
    planted.regs[0] = KEPT_SECRET;
    planted.regs[REG_K0] = KEPT_SECRET;
    planted.regs[REG_K1] = KEPT_SECRET;
    planted.regs[REG_SP] = reinterpret_cast<uint32_t>(stack + sizeof stack - 24);
    planted.cp0_epc = reinterpret_cast<uint32_t>(&plant);
    syscall_set_trapframe(0, reinterpret_cast<uint32_t>(&planted));
    return 1; // not reached: the frame resumes in plant()
}
