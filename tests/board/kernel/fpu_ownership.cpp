// Each environment keeps its own floating-point registers, though the unit
// holds one environment's at a time and the kernel lends it on first use:
// - a forked child starts with zero registers, not its parent's;
// - a program that writes the unit's enable bit into its own status through
//   set_trapframe, while another holds the unit, sees its own registers;
// - three environments, each with every register set to a pattern of its
//   own, find them intact after every yield, while the timer switches among
//   them, and while copies through the unit run between the checks.
#include <cstdint>
#include <cstring>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/trapframe.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"
#include "tests/board/kernel/fpu_registers.h"

namespace {

constexpr int WORKERS = 3; // this program and two children
constexpr uint32_t PARENT_SEED = 100;
constexpr int YIELD_ROUNDS = 50;
constexpr uint32_t SWITCHES_WANTED = 1;
constexpr uint32_t SPIN_LIMIT = 100000000; // a bound only if the timer stops
constexpr int COPY_ROUNDS = 20;

// Shared by the family (PTE_SHARED survives fork).
struct Shared {
    volatile uint32_t checks[WORKERS]; // each worker's registers checks so far
    volatile uint32_t switches[WORKERS];
    volatile uint32_t done[WORKERS];
    volatile uint32_t child_ready;
    volatile uint32_t parent_holds_unit;
};
constexpr uint32_t SHARED_VA = 0x10000000;
Shared &shared() {
    return *reinterpret_cast<Shared *>(SHARED_VA);
}

// A FAIL line for each mismatch; returns 1 when there was one.
uint32_t compare(const char *what, const FpuRegisters &want) {
    FpuRegisters got;
    fpu_read(&got);
    uint32_t bad = fpu_mismatch(got, want);
    if (bad) rt::printf("FAIL - %s: registers %05x differ\n", what, bad);
    return bad != 0;
}

uint32_t others_checks(int k) {
    uint32_t sum = 0;
    for (int i = 0; i < WORKERS; i++)
        if (i != k) sum += shared().checks[i];
    return sum;
}

bool others_done(int k) {
    for (int i = 0; i < WORKERS; i++)
        if (i != k && !shared().done[i]) return false;
    return true;
}

alignas(8) uint8_t copy_from[PAGE_SIZE + 64];
alignas(8) uint8_t copy_to[PAGE_SIZE + 64];

// Worker k's part; returns its number of failed checks.
uint32_t keep_registers(int k) {
    FpuRegisters want = fpu_pattern(static_cast<uint32_t>(k));
    fpu_fill(&want);
    uint32_t failures = compare("the pattern reads back as written", want);
    for (int i = 0; i < YIELD_ROUNDS; i++) {
        syscall_yield();
        failures += compare("registers kept across a yield", want);
        shared().checks[k] = shared().checks[k] + 1;
    }
    // No yield here: the others' checks advancing between two of ours means
    // the timer switched away from us and back. The first worker here sees
    // the others advance (in any phase) until it has seen enough.
    uint32_t others = others_checks(k);
    for (uint32_t spin = 0; spin < SPIN_LIMIT && shared().switches[k] < SWITCHES_WANTED; spin++) {
        failures += compare("registers kept across a timer switch", want);
        shared().checks[k] = shared().checks[k] + 1;
        if (uint32_t now = others_checks(k); now != others) {
            others = now;
            shared().switches[k] = shared().switches[k] + 1;
        }
        if (others_done(k)) break;
    }
    // Copies through the unit between the checks: memcpy and memset put back
    // every register they use.
    for (int i = 0; i < COPY_ROUNDS; i++) {
        memset(copy_from, k + i, sizeof copy_from);
        memcpy(copy_to + 8, copy_from + 8, PAGE_SIZE);
        if (copy_to[8] != static_cast<uint8_t>(k + i) || copy_to[PAGE_SIZE + 7] != copy_from[9]) {
            rt::printf("FAIL - copy through the unit\n");
            failures++;
        }
        syscall_yield();
        failures += compare("registers kept across copies", want);
        shared().checks[k] = shared().checks[k] + 1;
    }
    shared().done[k] = 1;
    return failures;
}

// The second child: resumes itself with the unit's enable bit in its status
// while the parent holds the unit.
alignas(8) uint8_t resume_stack[PAGE_SIZE];

[[noreturn]] void read_after_resume() {
    FpuRegisters zero{};
    FpuRegisters got;
    fpu_read(&got);
    FpuRegisters parent = fpu_pattern(PARENT_SEED);
    uint32_t parents = 0;
    for (int i = 0; i < 16; i++) parents += got.regs[i] == parent.regs[i];
    uint32_t bad = fpu_mismatch(got, zero);
    if (bad || parents)
        rt::printf("FAIL - own registers after set_trapframe: %05x differ, %u are the parent's\n",
                   bad, parents);
    rt::exit(bad || parents ? 1 : 0);
}

[[noreturn]] void resume_with_unit_enabled() {
    shared().child_ready = 1;
    while (!shared().parent_holds_unit) syscall_yield();
    TrapFrame frame{};
    frame.cp0_status = STATUS_CU1 | STATUS_IM7 | STATUS_UM | STATUS_EXL | STATUS_IE;
    frame.cp0_epc = reinterpret_cast<uint32_t>(&read_after_resume);
    frame.regs[REG_SP] = reinterpret_cast<uint32_t>(resume_stack + sizeof resume_stack - 32);
    syscall_set_trapframe(0, reinterpret_cast<uint32_t>(&frame));
    rt::printf("FAIL - set_trapframe came back\n");
    rt::exit(1);
}

int32_t wait_code(int32_t id) {
    int32_t code = -100;
    if (id < 0 || rt::wait(id, &code) < 0) return -101;
    return code;
}

} // namespace

int main() {
    syscall_mem_alloc(0, SHARED_VA, PTE_VALID | PTE_DIRTY | PTE_SHARED);

    // A forked child: its registers start at zero (the runtime's copies in
    // the child put back what they use).
    FpuRegisters mine = fpu_pattern(PARENT_SEED);
    fpu_fill(&mine);
    int32_t child = rt::fork();
    if (child == 0)
        rt::exit(static_cast<int32_t>(compare("a forked child's registers", FpuRegisters{})));
    check("a forked child starts with zero registers", wait_code(child), 0);
    check("the parent keeps its registers across fork and wait",
          static_cast<int32_t>(compare("the parent's registers", mine)), 0);

    child = rt::fork();
    if (child == 0) resume_with_unit_enabled();
    while (!shared().child_ready) syscall_yield();
    fpu_fill(&mine);
    shared().parent_holds_unit = 1;
    check("a frame with the unit enabled by its program does not lend it the unit",
          wait_code(child), 0);

    int32_t workers[WORKERS] = {};
    for (int k = 1; k < WORKERS; k++) {
        workers[k] = rt::fork();
        if (workers[k] == 0) rt::exit(static_cast<int32_t>(keep_registers(k)));
    }
    check("this program keeps its registers among the others",
          static_cast<int32_t>(keep_registers(0)), 0);
    for (int k = 1; k < WORKERS; k++)
        check("a forked worker keeps its registers among the others", wait_code(workers[k]), 0);
    uint32_t most = 0;
    for (int k = 0; k < WORKERS; k++)
        if (shared().switches[k] > most) most = shared().switches[k];
    check("the timer switched away from a worker holding its registers", most >= SWITCHES_WANTED,
          1);
    return checks_verdict("fpu_ownership");
}
