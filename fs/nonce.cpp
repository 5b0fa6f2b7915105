#include "fs/nonce.h"

#include <array>

#include "fs/hot.h"
#include "fs/platform.h"

namespace {

// Eight rounds: no attack comes near them, and a block of sixteen words
// costs about 1,000 instructions, so an open pays some 60 for its number.
constexpr int CHACHA_DOUBLE_ROUNDS = 4;
constexpr std::array<uint32_t, 4> CHACHA_CONSTANTS = {0x61707865, 0x3320646e, 0x79622d32,
                                                      0x6b206574}; // "expand 32-byte k"
constexpr uint32_t KEY_WORD = 4, COUNTER_WORD = 12, SAMPLE_WORD = 14;

FS_HOT_DATA std::array<uint32_t, 16> state;  // constants, key, block counter, per-block samples
FS_HOT_DATA std::array<uint32_t, 16> stream; // the current block's words
FS_HOT_DATA uint32_t used = stream.size();   // words of `stream` handed out

constexpr uint32_t rotl(uint32_t x, int n) {
    return x << n | x >> (32 - n);
}

// Inlined, so that the block's sixteen words stay in registers.
[[gnu::always_inline]] inline void quarter_round(std::array<uint32_t, 16> &x, int a, int b, int c,
                                                 int d) {
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

[[gnu::hot]] void next_block() {
    if (++state[COUNTER_WORD] == 0) state[COUNTER_WORD + 1]++;
    state[SAMPLE_WORD] ^= entropy_sample();
    std::array<uint32_t, 16> x = state;
    for (int i = 0; i < CHACHA_DOUBLE_ROUNDS; i++) {
        quarter_round(x, 0, 4, 8, 12), quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14), quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15), quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13), quarter_round(x, 3, 4, 9, 14);
    }
    for (uint32_t i = 0; i < stream.size(); i++) stream[i] = x[i] + state[i];
    used = 0;
}

// Out of line, so that taking a word from the block needs no stack frame.
[[gnu::noinline]] uint32_t first_of_next_block() {
    next_block();
    used = 1;
    return stream[0];
}

} // namespace

void nonce_seed() {
    state = {};
    for (uint32_t i = 0; i < CHACHA_CONSTANTS.size(); i++) state[i] = CHACHA_CONSTANTS[i];
    uint32_t key[8];
    entropy_gather(key);
    for (uint32_t i = 0; i < 8; i++) state[KEY_WORD + i] = key[i];
    // The gathered words may each hold few unpredictable bits: the first
    // block, which depends on all of them, becomes the key.
    next_block();
    for (uint32_t i = 0; i < 8; i++) state[KEY_WORD + i] = stream[i];
    next_block();
}

[[gnu::hot]] uint32_t nonce_next() {
    uint32_t i = used;
    if (i == stream.size()) return first_of_next_block();
    used = i + 1;
    return stream[i];
}
