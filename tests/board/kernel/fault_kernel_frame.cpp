// Tries to resume itself in kernel mode: its write-fault handler clears the
// mode bits of the frame and hands it back with set_trapframe itself (the
// runtime's own resume never passes the status word to the kernel). The kernel must
// resume it in user mode anyway, so its load from the kernel's segment then
// ends it with an address error and it never prints.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/trapframe.h"
#include "lib/runtime/console.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t PAGE = 0x10000000;

void ask_for_kernel_mode(TrapFrame *frame) {
    frame->cp0_status &= ~STATUS_KSU;
    make_private_writable_copy(frame->cp0_badvaddr, 0);
    syscall_set_trapframe(0, reinterpret_cast<uint32_t>(frame));
}

} // namespace

int main() {
    syscall_mem_alloc(0, PAGE, PTE_VALID);
    set_write_fault_handler(ask_for_kernel_mode);
    *reinterpret_cast<volatile uint32_t *>(PAGE) = 1;
    uint32_t word = *reinterpret_cast<volatile uint32_t *>(KSEG0);
    printf("fault_kernel_frame: survived in kernel mode, read %08x\n", word);
    return 0;
}
