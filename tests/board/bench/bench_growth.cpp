// How the runtime's costs grow with the work, in instructions of the program,
// its children, the kernel and the file server together:
// - fork + exit + wait of a parent with 1, 64, 1,024 and 8,192 pages written
//   beyond its own: the first fork after the writes (each page then made
//   copy-on-write in both), and the forks after it (each page mapped into the
//   child, already copy-on-write in the parent);
// - spawn + wait of programs whose code and constants take 16 KiB, 256 KiB
//   and 2 MiB (/spawn_16k, /spawn_256k, /spawn_2048k: pages mapped from the
//   file server's blocks), each spawned once before the count so that its
//   blocks are in the server's cache.
// Run as kernel:bench_growth under -icount shift=0 beside the file server,
// on a disk holding the padded programs (tools/benchmark.py).
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t PAGES_VA = 0x10000000;
constexpr uint32_t PAGE_COUNTS[] = {1, 64, 1024, 8192};
struct Program {
    uint32_t kib;
    const char *path;
};
constexpr Program PROGRAMS[] = {{16, "/spawn_16k"}, {256, "/spawn_256k"}, {2048, "/spawn_2048k"}};

uint32_t rate;

// Instructions per `count`, times ten: the counts stay below 2^32 / 10
// instructions per measurement (the board's programs link no 64-bit division).
uint32_t x10(uint32_t ticks, uint32_t count) {
    return per_iteration_x10(ticks, rate, count);
}

void report(const char *what, uint32_t n, uint32_t value_x10, const char *unit) {
    rt::printf("bench: %s %u: %u.%u instructions per %s\n", what, n, value_x10 / 10, value_x10 % 10,
               unit);
}

uint32_t fork_round() {
    uint32_t start = read_count();
    int32_t child = rt::fork();
    if (child == 0) rt::exit(0);
    rt::wait(child);
    return read_count() - start;
}

// Rounds enough to average over, few enough for the biggest parent.
uint32_t fork_rounds_for(uint32_t pages) {
    return pages >= 1024 ? 4 : 64;
}

bool grow_to(uint32_t *mapped, uint32_t pages) {
    for (; *mapped < pages; ++*mapped) {
        uint32_t va = PAGES_VA + *mapped * PAGE_SIZE;
        if (syscall_mem_alloc(0, va, PTE_VALID | PTE_DIRTY) < 0) return false;
    }
    // Every page written, so that the next fork finds each writable.
    for (uint32_t i = 0; i < pages; i++)
        *reinterpret_cast<volatile uint8_t *>(PAGES_VA + i * PAGE_SIZE) = 1;
    return true;
}

void bench_forks() {
    uint32_t mapped = 0;
    for (uint32_t pages : PAGE_COUNTS) {
        if (!grow_to(&mapped, pages)) {
            rt::printf("bench: fork pages %u: out of memory\n", pages);
            return;
        }
        report("fork pages first", pages, x10(fork_round(), 1), "round");
        uint32_t rounds = fork_rounds_for(pages), ticks = 0;
        for (uint32_t i = 0; i < rounds; i++) ticks += fork_round();
        report("fork pages", pages, x10(ticks, rounds), "round");
    }
    for (uint32_t i = 0; i < mapped; i++) syscall_mem_unmap(0, PAGES_VA + i * PAGE_SIZE);
}

void bench_spawns() {
    for (const Program &p : PROGRAMS) {
        uint32_t kib = p.kib;
        const char *path = p.path;
        const char *argv[] = {path + 1, nullptr};
        int32_t first = rt::spawn(path, argv);
        if (first < 0) {
            rt::printf("bench: spawn program %u: failed (%d)\n", kib, first);
            continue;
        }
        rt::wait(first);
        uint32_t rounds = kib >= 2048 ? 4 : 32;
        uint32_t start = read_count();
        for (uint32_t i = 0; i < rounds; i++) rt::wait(rt::spawn(path, argv));
        report("spawn program", kib, x10(read_count() - start, rounds), "round");
    }
}

} // namespace

int main() {
    rate = calibrate();
    // The file server starts beside us: a spawn answered means it has finished
    // starting and now only waits, so none of its start-up counts below.
    const char *argv[] = {"spawn_exit", nullptr};
    int32_t probe = rt::spawn("/spawn_exit", argv);
    if (probe >= 0) rt::wait(probe);
    for (uint32_t i = 0; i < 4; i++) fork_round(); // warm
    bench_forks();
    bench_spawns();
    rt::printf("bench: growth done\n");
    return 0;
}
