// File-server benchmarks: instructions (client, kernel and server together)
// for reading a 1 MiB file in 4 KiB reads from a warm and from a cold cache,
// for open + close, and for create + write 4 KiB + close + remove. Then a big
// file (64 MiB, or the largest the protocol allows) read through rt::read in
// 4 KiB reads, cold and again, with the most pages the server held meanwhile.
// Run as kernel:bench_fs beside the server under -icount shift=0
// (tools/benchmark.py).
#include <cstring>

#include "abi/env.h"
#include "abi/file_protocol.h"
#include "abi/pte.h"
#include "fs/ata.h"
#include "fs/platform.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t REPLY_VA = 0x10000000;
constexpr uint32_t DATA_VA = 0x10100000;
constexpr uint32_t MIB = 1024 * 1024;
constexpr uint32_t ROUNDS = 200;

constexpr uint32_t BIG_BYTES = FILE_SIZE_MAX < 64 * MIB ? FILE_SIZE_MAX : 64 * MIB;
constexpr uint32_t SAMPLE_EVERY = 64; // reads between two counts of the server's pages

alignas(8) uint8_t buffer[FILE_BLOCK_SIZE];
uint32_t rate;

// The pages the file server's address space maps (slot 1), counted through
// its Env record and its page tables: this program runs in kernel mode and
// reads them in kseg0. Made between two requests, while the server waits.
uint32_t server_pages() {
    const Env &server = reinterpret_cast<const Env *>(USER_ENVS)[1];
    const volatile Pte *dir = server.page_dir;
    uint32_t n = 0;
    for (uint32_t d = 0; d < pdx(USER_VA_TOP); d++) {
        if (!(dir[d] & PTE_VALID)) continue;
        const volatile Pte *table =
            reinterpret_cast<const volatile Pte *>(pte_addr(dir[d]) | KSEG0);
        for (uint32_t t = 0; t < PT_ENTRIES; t++) n += (table[t] & PTE_VALID) != 0;
    }
    return n;
}

// The big file, written once through the runtime in 4 KiB writes.
bool write_big(const char *path) {
    int32_t fd = rt::open(path, rt::OPEN_REWRITE);
    if (fd < 0) return false;
    bool ok = true;
    for (uint32_t off = 0; ok && off < BIG_BYTES; off += FILE_BLOCK_SIZE) {
        std::memset(buffer, static_cast<int>(off >> 12), FILE_BLOCK_SIZE);
        ok = rt::write(fd, buffer, FILE_BLOCK_SIZE) == static_cast<int32_t>(FILE_BLOCK_SIZE);
    }
    return rt::close(fd) == 0 && ok;
}

// The big file read through rt::read: instructions per KiB, times ten, and
// the server's most pages (counted apart, between reads, outside the
// ticks). The figure is made sample by sample: the whole read's
// instructions, times ten, do not fit in 32 bits.
uint32_t read_big(const char *path, uint32_t *most) {
    constexpr uint32_t SAMPLE_KIB = SAMPLE_EVERY * FILE_BLOCK_SIZE / 1024;
    static_assert(BIG_BYTES % (SAMPLE_EVERY * FILE_BLOCK_SIZE) == 0);
    int32_t fd = rt::open(path, rt::OPEN_READ);
    if (fd < 0) return 0;
    uint32_t x10_sum = 0, samples = 0;
    *most = server_pages();
    for (uint32_t off = 0; off < BIG_BYTES; off += SAMPLE_EVERY * FILE_BLOCK_SIZE) {
        uint32_t start = read_count();
        for (uint32_t i = 0; i < SAMPLE_EVERY; i++) {
            if (rt::read(fd, buffer, FILE_BLOCK_SIZE) != static_cast<int32_t>(FILE_BLOCK_SIZE)) {
                rt::close(fd);
                return 0;
            }
        }
        x10_sum += per_iteration_x10(read_count() - start, rate, SAMPLE_KIB);
        samples++;
        uint32_t pages = server_pages();
        *most = pages > *most ? pages : *most;
    }
    rt::close(fd);
    return x10_sum / samples;
}

bool write_file(const char *path, uint32_t size) {
    int32_t id = depotreq_open(path, OPEN_REWRITE, REPLY_VA);
    if (id < 0 || depotreq_set_size(id, size) < 0) return false;
    for (uint32_t off = 0; off < size; off += FILE_BLOCK_SIZE) {
        if (depotreq_map(id, off, DATA_VA) < 0) return false;
        std::memset(reinterpret_cast<void *>(DATA_VA), static_cast<int>(off >> 12),
                    FILE_BLOCK_SIZE);
        if (depotreq_dirty(id, off) < 0) return false;
    }
    return depotreq_close(id) == 0;
}

// A read as the runtime does it: the block mapped, its bytes copied out.
uint32_t read_file(const char *path, uint32_t size) {
    int32_t id = depotreq_open(path, OPEN_READ, REPLY_VA);
    if (id < 0) return 0;
    uint32_t start = read_count();
    for (uint32_t off = 0; off < size; off += FILE_BLOCK_SIZE) {
        depotreq_map(id, off, DATA_VA);
        std::memcpy(buffer, reinterpret_cast<const void *>(DATA_VA), FILE_BLOCK_SIZE);
    }
    uint32_t ticks = read_count() - start;
    depotreq_close(id);
    return ticks;
}

void print_x10(const char *what, uint32_t x10, const char *unit) {
    printf("bench: %s: %u.%u instructions per %s\n", what, x10 / 10, x10 % 10, unit);
}

void report(const char *what, uint32_t ticks, uint32_t count, const char *unit) {
    print_x10(what, per_iteration_x10(ticks, rate, count), unit);
}

} // namespace

// Larger than the server's cache: reading it leaves none of another file there.
constexpr uint32_t EVICT_BYTES = CACHE_BLOCKS * PAGE_SIZE + MIB + MIB / 2;

int main() {
    rate = calibrate();
    uint32_t at_start = server_pages();
    if (!write_file("/bench-1m", MIB) || !write_file("/bench-evict", EVICT_BYTES)) {
        printf("bench: fs: could not write the files\n");
        return 1;
    }
    // Cold: another file larger than the cache was read since.
    read_file("/bench-evict", EVICT_BYTES);
    report("fs cold read", read_file("/bench-1m", MIB), 1024, "KiB");
    read_file("/bench-1m", MIB);
    report("fs warm read", read_file("/bench-1m", MIB), 1024, "KiB");

    // The floor of a cold read: the device calls that move a sector's bytes.
    alignas(4) uint32_t word;
    uint32_t start = read_count();
    for (uint32_t i = 0; i < 4096; i++)
        syscall_read_dev(reinterpret_cast<uint32_t>(&word), ATA_STATUS, 1);
    uint32_t x10 = per_iteration_x10(read_count() - start, rate, 4096);
    printf("bench: fs device call: %u.%u instructions per call\n", x10 / 10, x10 % 10);

    start = read_count();
    for (uint32_t i = 0; i < ROUNDS; i++) {
        depotreq_close(depotreq_open("/bench-1m", OPEN_READ, REPLY_VA));
    }
    report("fs open close", read_count() - start, ROUNDS, "pair");

    // create + write 4 KiB + close + remove; the commit of close timed apart.
    // A commit waits for the host's disk (up to millions of instructions): the
    // commits are summed in instructions round by round, since their ticks
    // together, times ten, would not fit in 32 bits.
    uint32_t before_close = 0, after = 0, commit_instructions = 0;
    for (uint32_t i = 0; i < ROUNDS; i++) {
        uint32_t t0 = read_count();
        int32_t id = depotreq_open("/bench-new", OPEN_REWRITE, REPLY_VA);
        depotreq_set_size(id, FILE_BLOCK_SIZE);
        depotreq_map(id, 0, DATA_VA);
        std::memset(reinterpret_cast<void *>(DATA_VA), 'w', FILE_BLOCK_SIZE);
        depotreq_dirty(id, 0);
        uint32_t t1 = read_count();
        depotreq_sync(); // what close would write
        uint32_t t2 = read_count();
        depotreq_close(id);
        depotreq_remove("/bench-new");
        uint32_t t3 = read_count();
        before_close += t1 - t0, after += t3 - t2;
        commit_instructions += per_iteration_x10(t2 - t1, rate, 1) / 10;
    }
    uint32_t without_x10 = per_iteration_x10(before_close + after, rate, ROUNDS);
    print_x10("fs create write close remove with disk writes",
              without_x10 + commit_instructions / ROUNDS * 10, "round");
    print_x10("fs create write close remove without disk writes", without_x10, "round");

    uint32_t before = server_pages();
    if (!write_big("/bench-big")) {
        printf("bench: fs: could not write the big file\n");
        return 1;
    }
    read_file("/bench-evict", EVICT_BYTES); // the big file's tail out of the cache
    uint32_t cold_most, warm_most;
    uint32_t cold = read_big("/bench-big", &cold_most);
    uint32_t warm = read_big("/bench-big", &warm_most);
    printf("bench: fs big file: %u KiB\n", BIG_BYTES / 1024);
    if (cold == 0 || warm == 0) {
        printf("bench: fs: could not read the big file\n");
        return 1;
    }
    print_x10("fs big read cold", cold, "KiB");
    print_x10("fs big read again", warm, "KiB");
    printf("bench: fs server pages: %u at start, %u before, at most %u reading cold, %u again\n",
           at_start, before, cold_most, warm_most);
    rt::remove("/bench-big");
    return 0;
}
