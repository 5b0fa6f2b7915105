// rtbig: a file larger than the file server's cache written and read back
// through rt::write and rt::read, beside a second client that reads and
// writes a small file all the while; the pages the program holds stay as
// many as when it started. Then a growth whose block cannot be had leaves
// the size as it was. Booted with the server ("rtbig fs") on a disk with
// room for the file.
#include <cstdint>
#include <cstring>

#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/depotreq.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t MIB = 1024 * 1024;
// Twice the cache's 1,024 blocks, twice the files of disk version 1, and
// not a whole number of blocks.
constexpr uint32_t BIG_BYTES = 8 * MIB + 777;
static_assert(BIG_BYTES <= FILE_SIZE_MAX);
// Chunks that fall across block ends.
constexpr uint32_t WRITE_CHUNK = 3001;
constexpr uint32_t READ_CHUNK = 1000;
constexpr uint32_t SMALL_BYTES = 6000;
constexpr uint32_t SECOND_CLIENT_ROUNDS_MAX = 100000;
// Where the server's blocks are pinned, far from everything the runtime maps.
constexpr uint32_t PIN_VA = 0x40000000;

uint8_t chunk[FILE_BLOCK_SIZE];
static_assert(WRITE_CHUNK <= FILE_BLOCK_SIZE && READ_CHUNK <= FILE_BLOCK_SIZE);
uint8_t small[SMALL_BYTES];

uint8_t pattern(uint32_t i) {
    return static_cast<uint8_t>(i * 7 + (i >> 11) + (i >> 19));
}

// The pages mapped in the whole user address space.
uint32_t pages_held() {
    uint32_t n = 0;
    for_each_mapped_page(USER_VA_LOW, USER_VA_TOP, [&n](uint32_t, Pte) {
        n++;
        return 0;
    });
    return n;
}

uint32_t window_pages(int32_t fd) {
    uint32_t n = 0;
    for_each_mapped_page(fd_data_va(fd), fd_data_va(fd) + FD_DATA_SPAN, [&n](uint32_t, Pte) {
        n++;
        return 0;
    });
    return n;
}

// The second client: a small file written and read back, round after round,
// until the big one has gone by (/done). Its exit code: the rounds that went
// wrong.
int32_t second_client() {
    int32_t bad = 0;
    uint32_t round = 0;
    for (; round < SECOND_CLIENT_ROUNDS_MAX; round++) {
        if (int32_t done = rt::open("/done", rt::OPEN_READ); done >= 0) {
            rt::close(done);
            break;
        }
        for (uint32_t i = 0; i < SMALL_BYTES; i++) small[i] = pattern(i + round * 31);
        int32_t fd = rt::open("/small", rt::OPEN_REWRITE);
        bool ok = fd >= 0 && rt::write(fd, small, SMALL_BYTES) == int32_t{SMALL_BYTES};
        if (fd >= 0) rt::close(fd);
        memset(small, 0, sizeof small);
        fd = rt::open("/small", rt::OPEN_READ);
        ok = ok && fd >= 0 && rt::readn(fd, small, SMALL_BYTES) == int32_t{SMALL_BYTES};
        if (fd >= 0) rt::close(fd);
        for (uint32_t i = 0; ok && i < SMALL_BYTES; i++) ok = small[i] == pattern(i + round * 31);
        if (!ok) {
            rt::printf("second client: round %u went wrong\n", round);
            bad++;
        }
        syscall_yield();
    }
    rt::printf("second client: %u rounds\n", round);
    return bad;
}

void check_big_round_trip() {
    int32_t fd = rt::open("/big", rt::OPEN_REWRITE);
    check("open the big file", fd >= 0, 1);
    uint32_t baseline = 0, most = 0, widest = 0;
    int32_t short_writes = 0;
    for (uint32_t at = 0; at < BIG_BYTES; at += WRITE_CHUNK) {
        uint32_t n = BIG_BYTES - at < WRITE_CHUNK ? BIG_BYTES - at : WRITE_CHUNK;
        for (uint32_t i = 0; i < n; i++) chunk[i] = pattern(at + i);
        int32_t w = rt::write(fd, chunk, n);
        if (w != static_cast<int32_t>(n)) {
            rt::printf("write at %u: %d (%s)\n", at, w, error_name(w));
            short_writes++;
            break;
        }
        // Once the window has gone round: from then on nothing more.
        uint32_t held = pages_held();
        if (at < 2 * FD_DATA_SPAN) baseline = held;
        most = held > most ? held : most;
        uint32_t window = window_pages(fd);
        widest = window > widest ? window : widest;
    }
    check("every write of the big file whole", short_writes, 0);
    check("writing holds no more pages than after its first blocks", static_cast<int32_t>(most),
          static_cast<int32_t>(baseline));
    check("the window holds at most its blocks", widest <= FD_WINDOW_BLOCKS, 1);
    check("close after writing", rt::close(fd), 0);

    fd = rt::open("/big", rt::OPEN_READ);
    rt::FileStat st{};
    rt::fstat(fd, &st);
    check("the big file's size", static_cast<int32_t>(st.size), static_cast<int32_t>(BIG_BYTES));
    uint32_t wrong = 0, total = 0;
    baseline = most = widest = 0;
    for (;;) {
        int32_t n = rt::read(fd, chunk, READ_CHUNK);
        if (n <= 0) {
            check("reading ends at the end, not with an error", n, 0);
            break;
        }
        for (int32_t i = 0; i < n; i++)
            wrong += chunk[i] != pattern(total + static_cast<uint32_t>(i));
        total += static_cast<uint32_t>(n);
        uint32_t held = pages_held();
        if (total < 2 * FD_DATA_SPAN) baseline = held;
        most = held > most ? held : most;
        uint32_t window = window_pages(fd);
        widest = window > widest ? window : widest;
    }
    check("read back whole", static_cast<int32_t>(total), static_cast<int32_t>(BIG_BYTES));
    check("every byte as written", static_cast<int32_t>(wrong), 0);
    check("reading holds no more pages than after its first blocks", static_cast<int32_t>(most),
          static_cast<int32_t>(baseline));
    check("the window holds at most its blocks", widest <= FD_WINDOW_BLOCKS, 1);
    rt::printf("pages held while reading: %u, in the window: %u\n", most, widest);

    // Backwards, a block at a time: each slot's block replaced by another.
    uint32_t offsets[] = {BIG_BYTES - 5, 2 * MIB + 1, 17 * FILE_BLOCK_SIZE + 3, 1 * FILE_BLOCK_SIZE,
                          BIG_BYTES - 5};
    wrong = 0;
    for (uint32_t offset : offsets) {
        fd_record(fd)->offset = offset;
        uint8_t b[4];
        int32_t n = rt::read(fd, b, sizeof b);
        wrong += n != 4;
        for (uint32_t i = 0; i < 4 && n == 4; i++) wrong += b[i] != pattern(offset + i);
    }
    check("reads here and there, slots taken again", static_cast<int32_t>(wrong), 0);
    rt::close(fd);
}

// Our share of the server's cache filled with blocks mapped here by hand: a
// write that grows a file gets its size, then cannot have the new block.
void check_failed_growth() {
    int32_t fd = rt::open("/grows", rt::OPEN_REWRITE);
    check("open a file to grow", rt::write(fd, chunk, FILE_BLOCK_SIZE),
          static_cast<int32_t>(FILE_BLOCK_SIZE));
    // Opened again with an empty window: the write's retry, which lets our
    // window's blocks go, then has nothing to give back.
    rt::close(fd);
    fd = rt::open("/grows", rt::OPEN_WRITE);
    fd_record(fd)->offset = FILE_BLOCK_SIZE;
    int32_t big = depotreq_open("/big", OPEN_READ, PIN_VA);
    check("the big file opened by hand", big >= 0, 1);
    uint32_t pinned = 0;
    int32_t last = 0;
    for (uint32_t off = 0; off < BIG_BYTES; off += FILE_BLOCK_SIZE) {
        last = depotreq_map(static_cast<uint32_t>(big), off, PIN_VA + PAGE_SIZE + off);
        if (last < 0) break;
        pinned++;
    }
    check("our share of the cache fills with mapped blocks", last, ERR_CACHE_SHARE);
    // The size changes (the entry's block is cached, dirty), the new block
    // cannot be had.
    int32_t w = rt::write(fd, chunk, 2 * FILE_BLOCK_SIZE);
    check("the growing write fails", w, ERR_CACHE_SHARE);
    rt::FileStat st{};
    rt::fstat(fd, &st);
    check("the size as it was", static_cast<int32_t>(st.size),
          static_cast<int32_t>(FILE_BLOCK_SIZE));
    for (uint32_t i = 0; i < pinned; i++) syscall_mem_unmap(0, PIN_VA + PAGE_SIZE + i * PAGE_SIZE);
    depotreq_close(static_cast<uint32_t>(big));
    syscall_mem_unmap(0, PIN_VA);
    rt::close(fd);
    fd = rt::open("/grows", rt::OPEN_READ);
    rt::fstat(fd, &st);
    check("the server's size as it was", static_cast<int32_t>(st.size),
          static_cast<int32_t>(FILE_BLOCK_SIZE));
    rt::close(fd);
    fd = rt::open("/grows", rt::OPEN_WRITE);
    fd_record(fd)->offset = FILE_BLOCK_SIZE;
    check("and the same write once the blocks are let go",
          rt::write(fd, chunk, 2 * FILE_BLOCK_SIZE), static_cast<int32_t>(2 * FILE_BLOCK_SIZE));
    rt::close(fd);
}

// A slot whose page nobody else maps (here a page of our own put in its
// place, as when the server has let the block go) is not the file's: the
// block is asked for again.
void check_page_let_go() {
    int32_t fd = rt::open("/big", rt::OPEN_READ);
    uint8_t b[8];
    rt::read(fd, b, sizeof b);
    uint32_t slot = fd_data_va(fd);
    syscall_mem_alloc(0, slot, PTE_VALID | PTE_DIRTY | PTE_SHARED);
    memset(reinterpret_cast<void *>(slot), 0xee, PAGE_SIZE);
    fd_record(fd)->offset = 100;
    int32_t wrong = rt::read(fd, b, sizeof b) == 8 ? 0 : 1;
    for (uint32_t i = 0; i < sizeof b; i++) wrong += b[i] != pattern(100 + i);
    check("a block only we map is read again from the server", wrong, 0);
    rt::close(fd);
}

// Our share of the cache full of blocks mapped by hand and by another
// descriptor's window: a read lets that window go and has its block.
void check_window_let_go() {
    int32_t first = rt::open("/big", rt::OPEN_READ);
    for (uint32_t i = 0; i < FD_WINDOW_BLOCKS; i++) rt::read(first, chunk, FILE_BLOCK_SIZE);
    check("a window full", static_cast<int32_t>(window_pages(first)),
          static_cast<int32_t>(FD_WINDOW_BLOCKS));
    int32_t second = rt::open("/big", rt::OPEN_READ);
    int32_t big = depotreq_open("/big", OPEN_READ, PIN_VA);
    uint32_t pinned = 0;
    int32_t last = 0;
    // Every block but the window's and the one to read, until our share is used.
    for (uint32_t off = FD_WINDOW_BLOCKS * FILE_BLOCK_SIZE; off < BIG_BYTES;
         off += FILE_BLOCK_SIZE) {
        if (off == MIB) continue;
        last =
            depotreq_map(static_cast<uint32_t>(big), off, PIN_VA + PAGE_SIZE + pinned * PAGE_SIZE);
        if (last < 0) break;
        pinned++;
    }
    check("our share of the cache full", last, ERR_CACHE_SHARE);
    fd_record(second)->offset = MIB + 5;
    uint8_t b[4] = {};
    int32_t n = rt::read(second, b, sizeof b);
    int32_t wrong = n == 4 ? 0 : 1;
    for (uint32_t i = 0; i < sizeof b; i++) wrong += b[i] != pattern(MIB + 5 + i);
    check("a read with our share mapped, once our others are let go", wrong, 0);
    check("the other window let go", static_cast<int32_t>(window_pages(first)), 0);
    for (uint32_t i = 0; i < pinned; i++) syscall_mem_unmap(0, PIN_VA + PAGE_SIZE + i * PAGE_SIZE);
    depotreq_close(static_cast<uint32_t>(big));
    syscall_mem_unmap(0, PIN_VA);
    n = rt::read(first, b, sizeof b);
    wrong = n == 4 ? 0 : 1;
    for (uint32_t i = 0; i < sizeof b; i++) wrong += b[i] != pattern(16 * FILE_BLOCK_SIZE + i);
    check("and that descriptor reads on", wrong, 0);
    rt::close(first);
    rt::close(second);
}

} // namespace

int main() {
    int32_t child = rt::fork();
    if (child == 0) rt::exit(second_client());
    check("fork the second client", child > 0, 1);
    check_big_round_trip();
    int32_t done = rt::open("/done", rt::OPEN_REWRITE);
    rt::close(done);
    int32_t code = -1;
    rt::wait(child, &code);
    check("the second client's rounds all went right", code, 0);
    check_page_let_go();
    check_window_let_go();
    check_failed_growth();
    return checks_verdict("rtbig");
}
