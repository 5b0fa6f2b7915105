// Resumes itself with every interrupt unmasked in its frame, then looks at
// the status it runs with (in the frame of a write fault): the kernel must
// have left only the interrupts it serves unmasked, the timer's.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/trapframe.h"
#include "lib/runtime/console.h"
#include "lib/runtime/process.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"

namespace {
constexpr uint32_t PAGE = 0x10000000;
volatile uint32_t seen_status;
alignas(8) uint8_t stack[PAGE_SIZE];

void record(TrapFrame *frame) {
    seen_status = frame->cp0_status;
    make_private_writable_copy(frame->cp0_badvaddr, 0);
}

[[noreturn]] void resumed() {
    *reinterpret_cast<volatile uint32_t *>(PAGE) = 1;
    for (int i = 0; i < 20; i++) syscall_yield();
    printf("interrupt_mask: runs with mask %04x\n", seen_status & STATUS_IM_MASK);
    exit(0);
}
} // namespace

int main() {
    syscall_mem_alloc(0, PAGE, PTE_VALID);
    set_write_fault_handler(record);
    TrapFrame frame{};
    frame.cp0_status = STATUS_IM_MASK | STATUS_IE;
    frame.cp0_epc = reinterpret_cast<uint32_t>(&resumed);
    frame.regs[REG_SP] = reinterpret_cast<uint32_t>(stack + sizeof stack - 24);
    syscall_set_trapframe(0, reinterpret_cast<uint32_t>(&frame));
    printf("interrupt_mask: set_trapframe came back\n");
    return 1;
}
