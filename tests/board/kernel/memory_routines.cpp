// memcpy and memset of user programs against a byte loop, over lengths around
// the point where they switch to the floating-point unit and around its
// 64-byte rounds, at every alignment of each side: the bytes written, the
// bytes around them untouched, and the result. And they leave every
// floating-point register as they found it. strlen and strcpy likewise, for
// strings of every short length at every alignment of each side.
#include <cstdint>
#include <cstring>

#include "tests/board/board_checks.h"
#include "tests/board/kernel/fpu_registers.h"

namespace {

constexpr uint32_t LENGTHS[] = {0,   1,    3,    7,    8,    9,    63,   64,  65,
                                255, 256,  511,  512,  513,  519,  520,  575, 576,
                                577, 1000, 4095, 4096, 4097, 4159, 4160, 4161};
constexpr uint32_t MAX_LENGTH = 4161;
constexpr uint32_t GUARD = 16;
constexpr uint32_t SIZE = MAX_LENGTH + 8 + 2 * GUARD;

alignas(8) uint8_t source[SIZE];
alignas(8) uint8_t dest[SIZE];
alignas(8) uint8_t expected[SIZE];

uint8_t byte_at(uint32_t i, uint32_t salt) {
    return static_cast<uint8_t>(i * 131 + salt * 7 + (i >> 8));
}

void fill_pattern(uint8_t *buffer, uint32_t salt) {
    for (uint32_t i = 0; i < SIZE; i++) buffer[i] = byte_at(i, salt);
}

// The first index where dest and expected differ, or -1.
int32_t first_difference() {
    for (uint32_t i = 0; i < SIZE; i++)
        if (dest[i] != expected[i]) return static_cast<int32_t>(i);
    return -1;
}

uint32_t failures;

void record(const char *routine, uint32_t length, uint32_t to, uint32_t from, bool result_ok) {
    int32_t at = first_difference();
    if (at < 0 && result_ok) return;
    failures++;
    rt::printf("FAIL - %s of %u bytes, offsets %u and %u: first wrong byte at %d, result %s\n",
               routine, length, to, from, at, result_ok ? "right" : "wrong");
}

void check_memcpy(uint32_t length, uint32_t to, uint32_t from) {
    fill_pattern(source, 1);
    fill_pattern(dest, 2);
    fill_pattern(expected, 2);
    for (uint32_t i = 0; i < length; i++) expected[GUARD + to + i] = source[GUARD + from + i];
    void *r = memcpy(dest + GUARD + to, source + GUARD + from, length);
    record("memcpy", length, to, from, r == dest + GUARD + to);
}

void check_memset(uint32_t length, uint32_t to, int value) {
    fill_pattern(dest, 3);
    fill_pattern(expected, 3);
    for (uint32_t i = 0; i < length; i++) expected[GUARD + to + i] = static_cast<uint8_t>(value);
    void *r = memset(dest + GUARD + to, value, length);
    record("memset", length, to, static_cast<uint32_t>(value), r == dest + GUARD + to);
}

// A string of `length` nonzero bytes at source + GUARD + from, then its NUL.
void place_string(uint32_t length, uint32_t from) {
    fill_pattern(source, 4);
    for (uint32_t i = 0; i < length; i++) source[GUARD + from + i] |= 1;
    source[GUARD + from + length] = 0;
}

void check_strings(uint32_t length, uint32_t to, uint32_t from) {
    place_string(length, from);
    const char *s = reinterpret_cast<const char *>(source + GUARD + from);
    fill_pattern(dest, 5);
    fill_pattern(expected, 5);
    for (uint32_t i = 0; i <= length; i++) expected[GUARD + to + i] = source[GUARD + from + i];
    char *r = strcpy(reinterpret_cast<char *>(dest + GUARD + to), s);
    record("strcpy", length, to, from, r == reinterpret_cast<char *>(dest + GUARD + to));
    if (strlen(s) != length) {
        failures++;
        rt::printf("FAIL - strlen of %u bytes at offset %u gave %u\n", length, from,
                   static_cast<uint32_t>(strlen(s)));
    }
}

} // namespace

int main() {
    for (uint32_t length : LENGTHS)
        for (uint32_t to = 0; to < 8; to++)
            for (uint32_t from = 0; from < 8; from++) check_memcpy(length, to, from);
    check("memcpy matches a byte loop at every length and alignment",
          static_cast<int32_t>(failures), 0);
    failures = 0;
    // Any int: only its low byte is stored.
    constexpr int VALUES[] = {0, 0xa5, 0x17f, -1};
    for (uint32_t length : LENGTHS)
        for (uint32_t to = 0; to < 8; to++)
            for (int value : VALUES) check_memset(length, to, value);
    check("memset matches a byte loop at every length, alignment and value",
          static_cast<int32_t>(failures), 0);
    failures = 0;
    for (uint32_t length = 0; length < 24; length++)
        for (uint32_t to = 0; to < 4; to++)
            for (uint32_t from = 0; from < 4; from++) check_strings(length, to, from);
    check("strlen and strcpy match a byte loop at every short length and alignment",
          static_cast<int32_t>(failures), 0);
    FpuRegisters want = fpu_pattern(7);
    fpu_fill(&want);
    memcpy(dest, source, MAX_LENGTH);
    memset(dest, 1, MAX_LENGTH);
    FpuRegisters got;
    fpu_read(&got);
    check("memcpy and memset leave the floating-point registers as they were",
          static_cast<int32_t>(fpu_mismatch(got, want)), 0);
    return checks_verdict("memory_routines");
}
