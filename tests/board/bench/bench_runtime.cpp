// Instructions per runtime operation: fork + exit + wait of a small parent
// (with no file open, then with one and with eight: the child is named a
// holder of each on the file server before it runs), a
// copy-on-write fault (64 pages written by the child, beyond the fork itself),
// spawn + wait of a program that exits at once (when the disk holds
// /spawn_exit), and a KiB through a pipe between two environments (1 MiB in
// 4 KiB writes). Run as kernel:bench_runtime under -icount shift=0, with the
// file server beside it for spawn.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t FORKS = 200;
constexpr uint32_t COW_PAGES = 64;
constexpr uint32_t SPAWNS = 50;
constexpr uint32_t PIPE_BYTES = 1024 * 1024;
constexpr uint32_t PIPE_WRITE = 4096;

// The child's pages to write, mapped only after the plain fork is measured,
// so that it forks a small parent.
constexpr uint32_t COW_VA = 0x10000000;
uint8_t *page(uint32_t i) {
    return reinterpret_cast<uint8_t *>(COW_VA + i * PAGE_SIZE);
}
uint8_t chunk[PIPE_WRITE];

uint32_t rate;

void report(const char *what, uint32_t ticks, uint32_t count, const char *unit) {
    uint32_t x10 = per_iteration_x10(ticks, rate, count);
    rt::printf("bench: %s: %u.%u instructions per %s\n", what, x10 / 10, x10 % 10, unit);
}

// fork, the child exits at once (after writing each of `touch` pages), wait.
uint32_t fork_rounds(uint32_t rounds, uint32_t touch) {
    uint32_t start = read_count();
    for (uint32_t i = 0; i < rounds; i++) {
        int32_t child = rt::fork();
        if (child == 0) {
            for (uint32_t p = 0; p < touch; p++) *page(p) = 1;
            rt::exit(0);
        }
        rt::wait(child);
    }
    return read_count() - start;
}

void bench_pipe() {
    int32_t p[2];
    rt::pipe(p);
    uint32_t start = read_count();
    int32_t child = rt::fork();
    if (child == 0) {
        rt::close(p[1]);
        static uint8_t in[PIPE_WRITE];
        while (rt::read(p[0], in, sizeof in) > 0) {
        }
        rt::exit(0);
    }
    rt::close(p[0]);
    for (uint32_t sent = 0; sent < PIPE_BYTES; sent += PIPE_WRITE)
        rt::write(p[1], chunk, PIPE_WRITE);
    rt::close(p[1]);
    rt::wait(child);
    report("pipe", read_count() - start, PIPE_BYTES / 1024, "KiB");
}

} // namespace

int main() {
    rate = calibrate();
    // The file server starts beside us: a spawn answered means it has finished
    // starting and now only waits, so none of its start-up counts below.
    const char *argv[] = {"spawn_exit", nullptr};
    int32_t probe = rt::spawn("/spawn_exit", argv);
    if (probe >= 0) rt::wait(probe);
    fork_rounds(5, 0); // warm
    uint32_t plain = fork_rounds(FORKS, 0);
    report("fork exit wait", plain, FORKS, "round");
    if (probe >= 0) {
        // Eight opens of one file: eight ids, each shared with every child.
        int32_t files[8];
        files[0] = rt::open("/spawn_exit", rt::OPEN_READ);
        report("fork exit wait one open file", fork_rounds(FORKS, 0), FORKS, "round");
        for (int32_t i = 1; i < 8; i++) files[i] = rt::open("/spawn_exit", rt::OPEN_READ);
        report("fork exit wait eight open files", fork_rounds(FORKS, 0), FORKS, "round");
        for (int32_t fd : files) rt::close(fd);
    }
    for (uint32_t i = 0; i < COW_PAGES; i++)
        syscall_mem_alloc(0, COW_VA + i * PAGE_SIZE, PTE_VALID | PTE_DIRTY);
    // The same forks with the pages there but unwritten, against those that write them.
    uint32_t bigger = fork_rounds(FORKS, 0);
    uint32_t written = fork_rounds(FORKS, COW_PAGES);
    report("copy-on-write fault", written - bigger, FORKS * COW_PAGES, "page");
    bench_pipe();
    if (probe < 0) {
        rt::printf("bench: spawn wait: no /spawn_exit (%d)\n", probe);
        return 0;
    }
    uint32_t start = read_count();
    for (uint32_t i = 0; i < SPAWNS; i++) rt::wait(rt::spawn("/spawn_exit", argv));
    report("spawn wait", read_count() - start, SPAWNS, "round");
    return 0;
}
