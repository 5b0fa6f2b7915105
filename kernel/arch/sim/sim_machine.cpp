// The sim platform's side of the arch seam.
#include "kernel/arch/sim/sim_machine.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "abi/memory_map.h"
#include "kernel/arch/arch.h"
#include "kernel/core/env.h"
#include "kernel/core/mailbox.h"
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

bool arch_trap_frame_is_apart() {
    return true;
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

// Word by word through the model, so the log shows every access.
void arch_dev_read_words(uint32_t pa, volatile uint32_t *words, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) words[i] = arch_dev_read<uint32_t>(pa);
}

void arch_dev_write_words(uint32_t pa, const volatile uint32_t *words, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) arch_dev_write<uint32_t>(pa, words[i]);
}

template uint8_t arch_dev_read<uint8_t>(uint32_t);
template uint16_t arch_dev_read<uint16_t>(uint32_t);
template uint32_t arch_dev_read<uint32_t>(uint32_t);
template void arch_dev_write<uint8_t>(uint32_t, uint8_t);
template void arch_dev_write<uint16_t>(uint32_t, uint16_t);
template void arch_dev_write<uint32_t>(uint32_t, uint32_t);

namespace {

// Whether the test process may read (and write) the page at va: one byte of
// it goes into a pipe and, for a write, back into its place. The calls fail
// with EFAULT instead of faulting, and the page keeps its contents.
bool process_page_allows(uint32_t va, bool write) {
    static int fds[2] = {-1, -1};
    if (fds[0] < 0 && pipe2(fds, O_NONBLOCK) != 0) abort();
    auto *p = reinterpret_cast<char *>(static_cast<uintptr_t>(va));
    if (::write(fds[1], p, 1) != 1) return false;
    if (write && ::read(fds[0], p, 1) == 1) return true;
    char drained;
    if (::read(fds[0], &drained, 1) != 1) abort();
    return !write;
}

} // namespace

// User memory on sim is the test process's own: a page may be read or
// written as the process has it mapped.
bool arch_user_access_ok(uint32_t va, uint32_t len, bool write) {
    if (len == 0) return true;
    if (va + len < va) return false;
    for (uint32_t page = page_round_down(va); page < va + len && page >= page_round_down(va);
         page += PAGE_SIZE) {
        if (!process_page_allows(page, write)) return false;
    }
    return true;
}

bool arch_user_page_ok(uint32_t va, bool write) {
    return arch_user_access_ok(va, 1, write);
}

bool arch_dma_present() {
    return sim.dma.present;
}

void arch_dma_start(const uint32_t *page_pa, uint32_t count, bool to_memory) {
    sim.dma.pages.assign(page_pa, page_pa + count);
    sim.dma.to_memory = to_memory;
    sim.dma.running = true;
    sim.dma.status = ARCH_DMA_ACTIVE;
    sim.dma.starts++;
}

uint8_t arch_dma_status() {
    return sim.dma.status;
}

void arch_dma_stop() {
    if (sim.dma.on_stop) sim.dma.on_stop();
    sim.dma.running = false;
    sim.dma.status &= static_cast<uint8_t>(~ARCH_DMA_ACTIVE);
    sim.dma.stops++;
}

void arch_switch_address_space(const Env *) {}

void arch_sync_icache(const void *kva, uint32_t len) {
    sim.icache_synced.push_back({arch_kva_to_pa(kva), len});
}

// The TLB model: pairs of translations cached by the refill rule of the
// board, dropped only by the two calls below.
void arch_tlb_invalidate(uint32_t asid, uint32_t va) {
    std::erase_if(sim.tlb, [&](const SimTlbEntry &t) {
        return t.asid == asid && t.vpn2 == va >> (PAGE_SHIFT + 1);
    });
}

void arch_tlb_flush_asid(uint32_t asid) {
    std::erase_if(sim.tlb, [&](const SimTlbEntry &t) { return t.asid == asid; });
}

namespace {

// The even/odd pair of EntryLo values the refill handler loads for va.
std::array<uint32_t, 2> refill_pair(const Pte *pgdir, uint32_t va) {
    Pte pde = pgdir[pdx(va)];
    if (!(pde & PTE_VALID)) return {0, 0};
    const auto *table = static_cast<const Pte *>(arch_pa_to_kva(pte_addr(pde)));
    uint32_t even = ptx(va) & ~1u;
    return {table[even] >> 6, table[even + 1] >> 6};
}

} // namespace

namespace {

void tlb_load(uint32_t asid, uint32_t va, std::array<uint32_t, 2> pair) {
    arch_tlb_invalidate(asid, va);
    if (sim.tlb.size() == SIM_TLB_ENTRIES) sim.tlb.erase(sim.tlb.begin()); // the oldest goes
    sim.tlb.push_back({asid, va >> (PAGE_SHIFT + 1), pair});
}

} // namespace

void arch_tlb_update(uint32_t asid, uint32_t va, const Pte *pte) {
    const Pte *pair = pte - (ptx(va) & 1);
    tlb_load(asid, va, {pair[0] >> 6, pair[1] >> 6});
}

void sim_tlb_refill(uint32_t va) {
    if (!curenv) abort();
    tlb_load(curenv->asid, va, refill_pair(curenv->page_dir, va));
}

std::string sim_tlb_stale_entry() {
    if (sim.tlb.empty()) return "";
    // Address-space ids belong to live environments only.
    std::array<const Env *, 256> owner{};
    for (uint32_t i = 0; i < NENV; i++) {
        const Env &e = envs[i];
        bool live = e.status == ENV_STATUS_RUNNABLE || e.status == ENV_STATUS_NOT_RUNNABLE;
        if (live && e.asid < owner.size()) owner[e.asid] = &e;
    }
    char what[160];
    for (const SimTlbEntry &t : sim.tlb) {
        uint32_t va = t.vpn2 << (PAGE_SHIFT + 1);
        const Env *e = t.asid < owner.size() ? owner[t.asid] : nullptr;
        if (!e) {
            snprintf(what, sizeof what,
                     "a translation of %08x for address-space id %u, which no environment holds",
                     va, t.asid);
            return what;
        }
        std::array<uint32_t, 2> now = refill_pair(e->page_dir, va);
        if (now != t.lo) {
            snprintf(what, sizeof what,
                     "the cached translation of %08x in env %08x is %08x/%08x, the page tables "
                     "say %08x/%08x",
                     va, e->id, t.lo[0], t.lo[1], now[0], now[1]);
            return what;
        }
    }
    return "";
}

void arch_page_zero(void *kva) {
    memset(kva, 0, PAGE_SIZE);
}

void arch_page_copy(void *dst_kva, const void *src_kva) {
    memcpy(dst_kva, src_kva, PAGE_SIZE);
}

// Environments on sim run no code of their own: there is no unit to lend.
void arch_fpu_env_created(const Env *) {}
void arch_fpu_env_ended(Env *) {}

void arch_env_resume(Env *e, const TrapFrame *tf) {
    kernel_frame = *tf;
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
        // Back to the caller with the frame as the handler left it, as on
        // the board.
        do_syscall(&kernel_frame);
    }
    in_trap = false;
}

void sim_timer_interrupt() {
    *arch_trap_frame() = *env_frame(curenv);
    in_trap = true;
    if (setjmp(trap_return) == 0) {
        alarm_tick();
        schedule(0);
    }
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
