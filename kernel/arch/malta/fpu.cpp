// Lazy ownership of the floating-point unit. Environments run without it
// (Status.CU1 clear); the first floating-point instruction of one traps, and
// only then does the kernel save the registers of the environment that had
// the unit and load this one's. A switch between environments costs nothing
// here, and an environment that never uses the unit never pays for it.
//
// The kernel itself uses the unit for one thing only: clearing and copying
// whole pages, eight bytes an instruction. It takes the unit back from its
// owner first, which takes it again on its next use.
#include <array>
#include <cstddef>
#include <cstdint>

#include "abi/env.h"
#include "abi/memory_map.h"
#include "kernel/arch/arch.h"
#include "kernel/arch/malta/cp0.h"
#include "kernel/arch/malta/fpu.h"
#include "kernel/core/env.h"

// An environment's registers while the unit holds another's: the 16
// doubleword registers (Status.FR is clear), then the control and status word.
struct alignas(8) FpuState {
    uint64_t regs[16];
    uint32_t fcsr;
};
static_assert(sizeof(FpuState) == 136 && offsetof(FpuState, fcsr) == 128,
              "fpu.S reads this layout");

namespace {

// Kept by the kernel alone, one per slot: not in the Env record, which every
// program can read.
std::array<FpuState, NENV> saved;
Env *owner; // whose registers the unit holds; null when nobody's

FpuState *state_of(const Env *e) {
    return &saved[static_cast<uint32_t>(e - envs)];
}

// Makes the unit usable by the kernel; returns the status word to put back.
uint32_t unit_on() {
    uint32_t status = cp0::read<cp0::STATUS>();
    cp0::write<cp0::STATUS>(status | STATUS_CU1);
    // MIPS32 has no ehb: three ssnops cover the hazard before the first
    // coprocessor instruction, and sll $0, $0, 3 is ehb on cores that know it.
    asm volatile("ssnop\n\tssnop\n\tssnop\n\tsll $0, $0, 3" ::: "memory");
    return status;
}

void unit_off(uint32_t status) {
    cp0::write<cp0::STATUS>(status & ~STATUS_CU1);
}

// The owner's registers go to its save area and it loses the unit: the frame
// it resumes with no longer lets it in. For curenv that frame is the one the
// trap path restores, not its Env record.
void take_back() {
    if (!owner) return;
    fpu_save(state_of(owner));
    owner->flags &= ~ENV_FLAG_FPU_OWNER;
    TrapFrame *tf = owner == curenv ? arch_trap_frame() : env_frame(owner);
    tf->cp0_status &= ~STATUS_CU1;
    owner = nullptr;
}

} // namespace

void fpu_lend(Env *e) {
    if (owner != e) {
        uint32_t status = unit_on();
        take_back();
        fpu_load(state_of(e));
        owner = e;
        e->flags |= ENV_FLAG_FPU_OWNER;
        unit_off(status);
    }
}

void arch_fpu_env_created(const Env *e) {
    *state_of(e) = {};
}

void arch_fpu_env_ended(Env *e) {
    // The registers stay in the unit, unreachable: the next owner loads its own.
    if (owner != e) return;
    owner = nullptr;
    e->flags &= ~ENV_FLAG_FPU_OWNER;
}

void arch_page_zero(void *kva) {
    uint32_t status = unit_on();
    take_back();
    fpu_page_zero(kva);
    unit_off(status);
}

void arch_page_copy(void *dst_kva, const void *src_kva) {
    uint32_t status = unit_on();
    take_back();
    fpu_page_copy(dst_kva, src_kva);
    unit_off(status);
}
