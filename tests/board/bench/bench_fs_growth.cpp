// How the file server's costs grow with the work, in instructions of the
// client, the kernel and the server together, on a disk that
// tools/benchmark.py makes for it:
// - reads through rt::read in 4 KiB reads of files of 1, 16 and 64 MiB
//   (/r1m, /r16m, /r64m), each first cold (no block of it read since the
//   server started on the disk) and then again (the 1 MiB file from the
//   cache, the others, many times the cache's 2 MiB, from the disk again);
// - open + close at path depths 1, 8 and 32 (/f, /p/p/p/p/p/p/p/f, thirty-one
//   p's then f): the same path again (the server keeps paths of up to 39
//   bytes: the deepest is walked every time); and an open of a name that is
//   not there at each depth (walked every time: nothing found is kept);
// - open + close in directories of 10, 1,000 and 10,000 entries (/n10,
//   /n1000, /n10000; names too long for a kept path, so each open is
//   walked): 64 of the files spread across the directory in turn (all ten
//   of the smallest), and an open of a name it does not hold (the whole
//   directory scanned, as a create scans it).
// Every open first made twice, so that the directories' blocks are in the
// cache where they fit. Run as kernel:bench_fs_growth beside the server under -icount
// shift=0.
#include <cstring>

#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/console.h"
#include "lib/runtime/io.h"
#include "tests/board/bench/instruction_clock.h"

namespace {

constexpr uint32_t REPLY_VA = 0x10000000;
constexpr uint32_t SAMPLE_READS = 64; // 4 KiB reads between two looks at the clock
constexpr uint32_t OPEN_ROUNDS = 16;
constexpr uint32_t IN_TURN = 64;

alignas(8) uint8_t buffer[FILE_BLOCK_SIZE];
uint32_t rate;

void print_x10(const char *what, uint32_t n, uint32_t x10, const char *unit) {
    printf("bench: %s %u: %u.%u instructions per %s\n", what, n, x10 / 10, x10 % 10, unit);
}

// The file read through rt::read: instructions per KiB, times ten, summed
// sample by sample (the whole read's tenfold does not fit in 32 bits);
// 0 when it cannot be read.
uint32_t read_file(const char *path, uint32_t bytes) {
    constexpr uint32_t SAMPLE_KIB = SAMPLE_READS * FILE_BLOCK_SIZE / 1024;
    int32_t fd = rt::open(path, rt::OPEN_READ);
    if (fd < 0) return 0;
    uint32_t x10_sum = 0, samples = 0;
    for (uint32_t off = 0; off < bytes; off += SAMPLE_READS * FILE_BLOCK_SIZE) {
        uint32_t start = read_count();
        for (uint32_t i = 0; i < SAMPLE_READS; i++) {
            if (rt::read(fd, buffer, FILE_BLOCK_SIZE) != static_cast<int32_t>(FILE_BLOCK_SIZE)) {
                rt::close(fd);
                return 0;
            }
        }
        x10_sum += per_iteration_x10(read_count() - start, rate, SAMPLE_KIB);
        samples++;
    }
    rt::close(fd);
    return x10_sum / samples;
}

// Instructions per open (+ close of what it opened), times ten, over rounds
// of the paths in turn, each path opened twice before the count (the
// second time finds in the cache the blocks that the first one's scans
// pushed out). Each round is counted apart: a whole run's tenfold could pass
// 32 bits.
uint32_t opens(const char *const *paths, uint32_t count, bool found) {
    for (uint32_t pass = 0; pass < 2; pass++) {
        for (uint32_t i = 0; i < count; i++) {
            int32_t id = depotreq_open(paths[i], OPEN_READ, REPLY_VA);
            if ((id >= 0) != found) return 0;
            if (id >= 0) depotreq_close(static_cast<uint32_t>(id));
        }
    }
    uint32_t rounds = OPEN_ROUNDS / count < 1 ? 1 : OPEN_ROUNDS / count;
    uint32_t x10_sum = 0;
    for (uint32_t r = 0; r < rounds; r++) {
        uint32_t start = read_count();
        for (uint32_t i = 0; i < count; i++) {
            int32_t id = depotreq_open(paths[i], OPEN_READ, REPLY_VA);
            if (id >= 0) depotreq_close(static_cast<uint32_t>(id));
        }
        x10_sum += per_iteration_x10(read_count() - start, rate, count);
    }
    return x10_sum / rounds;
}

// "/p/p/.../NAME": depth components, the last one NAME.
void deep_path(char *out, uint32_t depth, const char *name) {
    char *p = out;
    for (uint32_t i = 1; i < depth; i++) *p++ = '/', *p++ = 'p';
    *p++ = '/';
    std::strcpy(p, name);
}

constexpr char ENTRY_NAME[] = "a-file-in-a-directory-of-many-"; // then five digits

// "/nN/" ENTRY_NAME and the five digits of i.
void entry_path(char *out, uint32_t entries, uint32_t i) {
    char *p = out;
    *p++ = '/', *p++ = 'n';
    char digits[12];
    uint32_t n = 0;
    for (uint32_t v = entries; v != 0 || n == 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) *p++ = digits[--n];
    *p++ = '/';
    std::strcpy(p, ENTRY_NAME);
    p += sizeof ENTRY_NAME - 1;
    for (uint32_t d = 100000; d /= 10;) *p++ = static_cast<char>('0' + i / d % 10);
    *p = '\0';
}

constexpr uint32_t PATH_BYTES = 96;
char path_store[IN_TURN][PATH_BYTES];
const char *path_list[IN_TURN];

void bench_reads() {
    struct Read {
        uint32_t mib;
        const char *path;
    };
    constexpr Read READS[] = {{1, "/r1m"}, {16, "/r16m"}, {64, "/r64m"}};
    for (const Read &r : READS) {
        uint32_t cold = read_file(r.path, r.mib << 20);
        uint32_t again = read_file(r.path, r.mib << 20);
        if (cold == 0 || again == 0) {
            printf("bench: fs read %u: could not read %s\n", r.mib, r.path);
            continue;
        }
        print_x10("fs read cold", r.mib, cold, "KiB");
        print_x10("fs read again", r.mib, again, "KiB");
    }
}

void bench_depths() {
    constexpr uint32_t DEPTHS[] = {1, 8, 32};
    for (uint32_t depth : DEPTHS) {
        deep_path(path_store[0], depth, "f");
        path_list[0] = path_store[0];
        print_x10("fs open close depth", depth, opens(path_list, 1, true), "open + close");
        deep_path(path_store[0], depth, "missing");
        print_x10("fs open missing depth", depth, opens(path_list, 1, false), "open");
    }
}

void bench_directories() {
    constexpr uint32_t SIZES[] = {10, 1000, 10000};
    for (uint32_t entries : SIZES) {
        uint32_t count = entries < IN_TURN ? entries : IN_TURN;
        for (uint32_t i = 0; i < count; i++) {
            entry_path(path_store[i], entries, i * (entries / count));
            path_list[i] = path_store[i];
        }
        print_x10("fs open close directory", entries, opens(path_list, count, true),
                  "open + close");
        entry_path(path_store[0], entries, entries); // one past the last
        path_list[0] = path_store[0];
        print_x10("fs open missing directory", entries, opens(path_list, 1, false), "open");
    }
}

} // namespace

int main() {
    rate = calibrate();
    bench_reads();
    bench_depths();
    bench_directories();
    printf("bench: fs growth done\n");
    return 0;
}
