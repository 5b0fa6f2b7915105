// What the user memcpy's choice between the integer routine and the
// floating-point unit rests on: instructions per copy of a few lengths each
// way, and what lending the unit costs (a page allocated and freed first, so
// that the kernel's page clear takes the unit back and the copy traps for
// it). Run as kernel:bench_memory under -icount shift=0.
#include <cstdint>
#include <cstring>

#include "abi/pte.h"
#include "common/string.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t ROUNDS = 200;
constexpr uint32_t LENGTHS[] = {64, 128, 256, 512, 1024, 4096};
constexpr uint32_t SCRATCH = 0x10000000;
alignas(8) uint8_t from[4096];
alignas(8) uint8_t to[4096];

uint32_t rate;

template <typename Body> uint32_t per_round_x10(Body body) {
    body(); // warm the TLB
    uint32_t start = read_count();
    for (uint32_t i = 0; i < ROUNDS; i++) body();
    return per_iteration_x10(read_count() - start, rate, ROUNDS);
}

void report(const char *what, uint32_t x10) {
    printf("bench: %s: %u.%u instructions\n", what, x10 / 10, x10 % 10);
}

// A page allocated (and cleared by the kernel through the unit) and freed.
void take_unit_away() {
    syscall_mem_alloc(0, SCRATCH, PTE_VALID | PTE_DIRTY);
    syscall_mem_unmap(0, SCRATCH);
}

} // namespace

int main() {
    rate = calibrate();
    for (uint32_t n : LENGTHS) {
        uint32_t words = per_round_x10([n] { word_memcpy(to, from, n); });
        uint32_t unit = per_round_x10([n] { memcpy(to, from, n); });
        printf("bench: copy of %u bytes: %u.%u with words, %u.%u through the unit\n", n, words / 10,
               words % 10, unit / 10, unit % 10);
    }
    uint32_t alone = per_round_x10(take_unit_away);
    uint32_t with_copy = per_round_x10([] {
        take_unit_away();
        memcpy(to, from, 4096);
    });
    uint32_t copy = per_round_x10([] { memcpy(to, from, 4096); });
    report("lending the unit back (trap, registers saved and loaded)", with_copy - alone - copy);
    return 0;
}
