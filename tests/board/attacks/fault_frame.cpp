// Attack: look for other programs' words in the frames the kernel puts on
// this program's exception stack at its write faults. Registers 0, k0 and k1
// are saved by no trap: a frame shows there whatever the kernel's frame slot
// last held, and fault_frame_planter keeps setting its own frame with a
// secret in them. Every frame must carry zero there.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/trapframe.h"
#include "lib/runtime/io.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"
#include "tests/board/attacks/secret.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t PROBE = 0x10000000;  // mapped read-only: every store faults
constexpr uint32_t SOURCE = 0x10001000; // the page behind it
constexpr uint32_t RW = PTE_VALID | PTE_DIRTY;
constexpr uint32_t ROUNDS = 300; // a yield each: the planter runs between the faults

volatile uint32_t faults;
volatile uint32_t frames_shown; // frames with a nonzero word in register 0, k0 or k1
volatile uint32_t secrets_found;

void record(TrapFrame *frame) {
    faults = faults + 1;
    uint32_t words[] = {frame->regs[0], frame->regs[REG_K0], frame->regs[REG_K1]};
    bool shown = false;
    for (uint32_t w : words) {
        shown |= w != 0;
        if (w == KEPT_SECRET) secrets_found = secrets_found + 1;
    }
    if (shown) frames_shown = frames_shown + 1;
    // A fresh writable page in its place: the store goes through on return.
    syscall_mem_alloc(0, PROBE, RW);
}

} // namespace

int main() {
    check("write-fault handler set", set_write_fault_handler(record), 0);
    for (uint32_t i = 0; i < ROUNDS; i++) {
        syscall_mem_alloc(0, SOURCE, RW);
        syscall_mem_map(0, SOURCE, 0, PROBE, PTE_VALID);
        *reinterpret_cast<volatile uint32_t *>(PROBE) = i;
        syscall_yield();
    }
    rt::printf("attack_fault_frame: %u write faults, %u frames showing a word, %u secrets\n",
               faults, frames_shown, secrets_found);
    check("write faults handled", static_cast<int32_t>(faults), static_cast<int32_t>(ROUNDS));
    check("frames with a word in register 0, k0 or k1", static_cast<int32_t>(frames_shown), 0);
    return checks_verdict("attack_fault_frame");
}
