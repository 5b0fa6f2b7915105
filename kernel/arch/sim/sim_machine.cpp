// The sim platform's side of the arch seam.
#include "kernel/arch/sim/sim_machine.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/mman.h>

#include "abi/memory_map.h"
#include "kernel/arch/arch.h"
#include "kernel/core/env.h"
#include "kernel/core/pmap.h"
#include "kernel/core/sched.h"
#include "kernel/syscalls.h"

SimMachine sim;

namespace {

constexpr uint32_t PHYSICAL_PAGES = 4096; // 16 MiB
// Physical page 0 stands for the exception vectors: KSEG0 itself.
constexpr uint32_t FIRST_FREE_PA = PAGE_SIZE;

alignas(PAGE_SIZE) uint8_t physical_memory[PHYSICAL_PAGES * PAGE_SIZE];
TrapFrame kernel_frame;
std::map<uint32_t, uint32_t> device_values;

// Where a trap returns to the test: set while sim_trap serves a call.
jmp_buf trap_return;
bool in_trap;

[[noreturn]] void leave_trap(const char *what) {
    if (!in_trap) {
        fprintf(stderr, "sim: %s outside a trap\n", what);
        abort();
    }
    longjmp(trap_return, 1);
}

template <typename T> void log_access(uint32_t pa, bool write, T value) {
    sim.device_log.push_back({pa, sizeof(T), write, value});
}

} // namespace

PhysicalMemory arch_physical_memory() {
    return {FIRST_FREE_PA, sizeof physical_memory};
}

void *arch_pa_to_kva(uint32_t pa) {
    if (pa >= sizeof physical_memory) abort();
    return physical_memory + pa;
}

uint32_t arch_kva_to_pa(const void *kva) {
    return static_cast<uint32_t>(static_cast<const uint8_t *>(kva) - physical_memory);
}

TrapFrame *arch_trap_frame() {
    return &kernel_frame;
}

template <typename T> T arch_dev_read(uint32_t pa) {
    T value = static_cast<T>(device_values[pa]);
    log_access<T>(pa, false, value);
    return value;
}

template <typename T> void arch_dev_write(uint32_t pa, T value) {
    log_access<T>(pa, true, value);
    device_values[pa] = value;
}

template uint8_t arch_dev_read<uint8_t>(uint32_t);
template uint16_t arch_dev_read<uint16_t>(uint32_t);
template uint32_t arch_dev_read<uint32_t>(uint32_t);
template void arch_dev_write<uint8_t>(uint32_t, uint8_t);
template void arch_dev_write<uint16_t>(uint32_t, uint16_t);
template void arch_dev_write<uint32_t>(uint32_t, uint32_t);

// User memory on sim is the test process's own: a page is there when the
// process has it mapped.
bool arch_user_access_ok(uint32_t va, uint32_t len, bool /*write*/) {
    if (len == 0) return true;
    if (va + len < va) return false;
    unsigned char resident;
    for (uint32_t page = page_round_down(va); page < va + len && page >= page_round_down(va);
         page += PAGE_SIZE) {
        if (mincore(reinterpret_cast<void *>(page), PAGE_SIZE, &resident) != 0) return false;
    }
    return true;
}

bool arch_user_page_ok(uint32_t va, bool write) {
    return arch_user_access_ok(va, 1, write);
}

void arch_switch_address_space(const Env *) {}

void arch_tlb_invalidate(uint32_t, uint32_t) {}

void arch_tlb_flush_asid(uint32_t) {}

void arch_env_resume(Env *e) {
    kernel_frame = e->trap_frame;
    sim.resumed = e;
    sim.resume_count++;
    leave_trap("resuming an environment");
}

void arch_console_putc(char c) {
    sim.console_out += c;
}

int arch_console_getc() {
    if (sim.console_in.empty()) return 0;
    int c = static_cast<unsigned char>(sim.console_in.front());
    sim.console_in.erase(0, 1);
    return c;
}

void arch_halt() {
    sim.halted = true;
    leave_trap("halting");
}

void sim_reset() {
    memset(physical_memory, 0, sizeof physical_memory);
    kernel_frame = {};
    device_values.clear();
    sim = SimMachine{};
    pmap_init();
    env_init();
}

void sim_set_curenv(Env *e) {
    curenv = e;
}

void sim_trap(const TrapFrame &regs) {
    kernel_frame = regs;
    in_trap = true;
    if (setjmp(trap_return) == 0) {
        do_syscall(&kernel_frame);
        // The return path to the caller applies the same rules as env_run.
        if (curenv) env_enforce_frame_mode(curenv, &kernel_frame);
    }
    in_trap = false;
}

void sim_timer_interrupt() {
    *arch_trap_frame() = curenv->trap_frame;
    in_trap = true;
    if (setjmp(trap_return) == 0) schedule(0);
    in_trap = false;
}

void sim_device_set(uint32_t pa, uint32_t value) {
    device_values[pa] = value;
}

// The trap entry that the sim msyscall enters with the registers it saved.
extern "C" uint32_t sim_trap_entry(const TrapFrame *saved) {
    sim_trap(*saved);
    return kernel_frame.regs[REG_V0];
}
