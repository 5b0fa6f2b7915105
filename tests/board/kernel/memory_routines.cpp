// memcpy and memset of user programs against a byte loop, for classes of
// length (every short one, around the word rounds, where memcpy turns to the
// floating-point unit, every place its first round is entered at, a page) at
// every alignment of each side: the bytes written, the bytes around them
// untouched, and the result. Copies that end at a page's end or start at a
// page's start, beside unmapped pages, must neither read nor write past
// their bytes (the program would be killed). A copy onto a destination below
// its source gives what a forward byte loop gives. memcpy and memset leave
// every floating-point register as they found it. strlen and strcpy like
// memcpy, for strings of every short length at every alignment of each side.
#include <cstdint>
#include <cstring>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"
#include "tests/board/kernel/fpu_registers.h"

namespace {

struct LengthClass {
    uint32_t first, last, step;
};
constexpr LengthClass LENGTHS[] = {
    {0, 40, 1},      // bytes, the partial stores at each end, the first rounds of words
    {60, 68, 1},     // around two rounds of eight words
    {250, 262, 4},   // many rounds of words
    {505, 524, 1},   // where the unit takes over (after the head)
    {768, 1024, 8},  // the unit's first round entered at each of its 32 places
    {4095, 4097, 1}, // a page
    {4159, 4161, 1},
};
constexpr uint32_t MAX_LENGTH = 4161;
constexpr uint32_t GUARD = 16;
constexpr uint32_t SIZE = MAX_LENGTH + 8 + 2 * GUARD;

alignas(8) uint8_t source[SIZE];
alignas(8) uint8_t dest[SIZE];
alignas(8) uint8_t expected[SIZE];

// Pages for the copies at a page's edge, each between unmapped pages.
constexpr uint32_t EDGE_SOURCE = 0x10001000;
constexpr uint32_t EDGE_DEST = 0x10003000;
constexpr uint32_t EDGE_LENGTHS[] = {1, 3, 4, 5, 7, 8, 9, 31, 33, 40, 511, 515, 520, 1001, 4095};

uint8_t byte_at(uint32_t i, uint32_t salt) {
    return static_cast<uint8_t>(i * 131 + salt * 7 + (i >> 8));
}

void fill_pattern(uint8_t *buffer, uint32_t n, uint32_t salt) {
    for (uint32_t i = 0; i < n; i++) buffer[i] = byte_at(i, salt);
}

// The first index where a and b differ, or -1.
int32_t first_difference(const uint8_t *a, const uint8_t *b, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return static_cast<int32_t>(i);
    return -1;
}

uint32_t failures;

void record(const char *routine, uint32_t length, uint32_t to, uint32_t from, int32_t at,
            bool result_ok) {
    if (at < 0 && result_ok) return;
    failures++;
    rt::printf("FAIL - %s of %u bytes, offsets %u and %u: first wrong byte at %d, result %s\n",
               routine, length, to, from, at, result_ok ? "right" : "wrong");
}

// Only the window the copy can reach is filled and compared: the guards
// around it catch a store past either end.
void check_memcpy(uint32_t length, uint32_t to, uint32_t from) {
    uint32_t window = 2 * GUARD + 8 + length;
    fill_pattern(dest, window, 2);
    fill_pattern(expected, window, 2);
    for (uint32_t i = 0; i < length; i++) expected[GUARD + to + i] = source[GUARD + from + i];
    void *r = memcpy(dest + GUARD + to, source + GUARD + from, length);
    record("memcpy", length, to, from, first_difference(dest, expected, window),
           r == dest + GUARD + to);
}

// dest + to + gap holds the source bytes; they are copied to dest + to.
void check_memcpy_down(uint32_t length, uint32_t to, uint32_t gap) {
    uint32_t window = 2 * GUARD + 8 + gap + length;
    fill_pattern(dest, window, 6);
    fill_pattern(expected, window, 6);
    for (uint32_t i = 0; i < length; i++) expected[GUARD + to + i] = dest[GUARD + to + gap + i];
    void *r = memcpy(dest + GUARD + to, dest + GUARD + to + gap, length);
    record("memcpy down", length, to, gap, first_difference(dest, expected, window),
           r == dest + GUARD + to);
}

// A copy out of the source page's end or start, and one into the
// destination page's end or start (at offset from it, when that fits).
void check_edges(uint32_t length, uint32_t offset) {
    auto *page = reinterpret_cast<uint8_t *>(EDGE_SOURCE);
    bool fits = offset + length <= PAGE_SIZE;
    const uint8_t *ends[] = {page + PAGE_SIZE - length, page + offset};
    for (const uint8_t *from : ends) {
        if (from == ends[1] && !fits) continue;
        uint32_t window = 2 * GUARD + 8 + length;
        fill_pattern(dest, window, 2);
        fill_pattern(expected, window, 2);
        for (uint32_t i = 0; i < length; i++) expected[GUARD + offset + i] = from[i];
        memcpy(dest + GUARD + offset, from, length);
        record("memcpy from a page's edge", length, offset, static_cast<uint32_t>(from - page),
               first_difference(dest, expected, window), true);
    }
    auto *target = reinterpret_cast<uint8_t *>(EDGE_DEST);
    uint8_t *starts[] = {target + PAGE_SIZE - length, target + offset};
    for (uint8_t *to : starts) {
        if (to == starts[1] && !fits) continue;
        fill_pattern(target, PAGE_SIZE, 3);
        fill_pattern(expected, PAGE_SIZE, 3);
        uint32_t at = static_cast<uint32_t>(to - target);
        for (uint32_t i = 0; i < length; i++) expected[at + i] = source[GUARD + offset + i];
        memcpy(to, source + GUARD + offset, length);
        record("memcpy to a page's edge", length, at, offset,
               first_difference(target, expected, PAGE_SIZE), true);
    }
}

void check_memset(uint32_t length, uint32_t to, int value) {
    uint32_t window = 2 * GUARD + 8 + length;
    fill_pattern(dest, window, 3);
    fill_pattern(expected, window, 3);
    for (uint32_t i = 0; i < length; i++) expected[GUARD + to + i] = static_cast<uint8_t>(value);
    void *r = memset(dest + GUARD + to, value, length);
    record("memset", length, to, static_cast<uint32_t>(value),
           first_difference(dest, expected, window), r == dest + GUARD + to);
}

// A string of `length` nonzero bytes at source + GUARD + from, then its NUL.
void place_string(uint32_t length, uint32_t from) {
    fill_pattern(source, SIZE, 4);
    for (uint32_t i = 0; i < length; i++) source[GUARD + from + i] |= 1;
    source[GUARD + from + length] = 0;
}

void check_strings(uint32_t length, uint32_t to, uint32_t from) {
    place_string(length, from);
    const char *s = reinterpret_cast<const char *>(source + GUARD + from);
    fill_pattern(dest, SIZE, 5);
    fill_pattern(expected, SIZE, 5);
    for (uint32_t i = 0; i <= length; i++) expected[GUARD + to + i] = source[GUARD + from + i];
    char *r = strcpy(reinterpret_cast<char *>(dest + GUARD + to), s);
    record("strcpy", length, to, from, first_difference(dest, expected, SIZE),
           r == reinterpret_cast<char *>(dest + GUARD + to));
    if (strlen(s) != length) {
        failures++;
        rt::printf("FAIL - strlen of %u bytes at offset %u gave %u\n", length, from,
                   static_cast<uint32_t>(strlen(s)));
    }
}

template <typename Each> void for_each_length(Each each) {
    for (const LengthClass &c : LENGTHS)
        for (uint32_t length = c.first; length <= c.last; length += c.step) each(length);
}

} // namespace

int main() {
    fill_pattern(source, SIZE, 1);
    for_each_length([](uint32_t length) {
        for (uint32_t to = 0; to < 8; to++)
            for (uint32_t from = 0; from < 8; from++) check_memcpy(length, to, from);
    });
    check("memcpy matches a byte loop at every length class and alignment",
          static_cast<int32_t>(failures), 0);
    failures = 0;

    // The unmapped neighbours are the point: make sure they are.
    syscall_mem_unmap(0, EDGE_SOURCE - PAGE_SIZE);
    syscall_mem_unmap(0, EDGE_SOURCE + PAGE_SIZE);
    syscall_mem_unmap(0, EDGE_DEST + PAGE_SIZE);
    check("a source page between unmapped ones",
          syscall_mem_alloc(0, EDGE_SOURCE, PTE_VALID | PTE_DIRTY), 0);
    check("a destination page before an unmapped one",
          syscall_mem_alloc(0, EDGE_DEST, PTE_VALID | PTE_DIRTY), 0);
    fill_pattern(reinterpret_cast<uint8_t *>(EDGE_SOURCE), PAGE_SIZE, 7);
    for (uint32_t length : EDGE_LENGTHS)
        for (uint32_t offset = 0; offset < 8; offset++) check_edges(length, offset);
    check("memcpy at a page's edge touches no byte beyond its own", static_cast<int32_t>(failures),
          0);
    failures = 0;

    constexpr uint32_t DOWN_LENGTHS[] = {4, 7, 31, 40, 519, 777, 1024};
    for (uint32_t length : DOWN_LENGTHS)
        for (uint32_t to = 0; to < 8; to++)
            for (uint32_t gap = 1; gap <= 9; gap++) check_memcpy_down(length, to, gap);
    check("memcpy to a destination just below its source goes as a forward byte loop",
          static_cast<int32_t>(failures), 0);
    failures = 0;

    // Any int: only its low byte is stored.
    constexpr int VALUES[] = {0, 0xa5, 0x17f, -1};
    for_each_length([&](uint32_t length) {
        for (uint32_t to = 0; to < 8; to++)
            for (int value : VALUES) check_memset(length, to, value);
    });
    check("memset matches a byte loop at every length class, alignment and value",
          static_cast<int32_t>(failures), 0);
    failures = 0;

    for (uint32_t length = 0; length < 24; length++)
        for (uint32_t to = 0; to < 4; to++)
            for (uint32_t from = 0; from < 4; from++) check_strings(length, to, from);
    check("strlen and strcpy match a byte loop at every short length and alignment",
          static_cast<int32_t>(failures), 0);

    // Each way through the unit: both sides at a doubleword, half way apart,
    // at one place within a word; and memset.
    constexpr uint32_t PLACES[][2] = {{0, 0}, {0, 4}, {4, 0}, {3, 3}};
    uint32_t mismatch = 0;
    for (const auto &place : PLACES) {
        FpuRegisters want = fpu_pattern(7 + place[0] + place[1]);
        fpu_fill(&want);
        memcpy(dest + place[0], source + place[1], MAX_LENGTH);
        FpuRegisters got;
        fpu_read(&got);
        mismatch |= fpu_mismatch(got, want);
    }
    FpuRegisters want = fpu_pattern(3);
    fpu_fill(&want);
    memset(dest, 1, MAX_LENGTH);
    FpuRegisters got;
    fpu_read(&got);
    mismatch |= fpu_mismatch(got, want);
    check("memcpy and memset leave the floating-point registers as they were",
          static_cast<int32_t>(mismatch), 0);
    return checks_verdict("memory_routines");
}
