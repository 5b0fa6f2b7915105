// Resumes itself at a kernel address through set_trapframe: the fetch there
// is a fault of this program, not of the kernel.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/trapframe.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

int main() {
    TrapFrame frame{};
    frame.cp0_epc = KSEG0 + 0x1000;
    frame.regs[REG_SP] = USER_STACK_TOP - 64;
    syscall_set_trapframe(0, reinterpret_cast<uint32_t>(&frame));
    printf("fault_frame_kernel_pc: survived\n");
    return 0;
}
