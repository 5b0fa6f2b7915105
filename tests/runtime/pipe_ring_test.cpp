// The pipe's ring: what goes in comes out in order, across the wrap, with a
// full ring told from an empty one, against a plain queue as the model.
#include "lib/runtime/pipe_ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

TEST(PipeRing, FullAndEmpty) {
    static PipeRing ring{};
    std::vector<uint8_t> bytes(PIPE_RING_SIZE + 10, 7);
    std::vector<uint8_t> out(PIPE_RING_SIZE + 10);
    EXPECT_EQ(pipe_ring_used(&ring), 0u);
    EXPECT_EQ(pipe_ring_take(&ring, out.data(), 1), 0u) << "nothing to take when empty";
    EXPECT_EQ(pipe_ring_put(&ring, bytes.data(), bytes.size()), PIPE_RING_SIZE)
        << "a put stops at a full ring";
    EXPECT_EQ(pipe_ring_used(&ring), PIPE_RING_SIZE);
    EXPECT_EQ(pipe_ring_put(&ring, bytes.data(), 1), 0u);
    EXPECT_EQ(pipe_ring_take(&ring, out.data(), out.size()), PIPE_RING_SIZE);
    EXPECT_EQ(pipe_ring_used(&ring), 0u);
}

// Seeded random puts and takes of odd sizes, many times round the ring (and
// round the position range), checked byte for byte against a queue.
TEST(PipeRing, MatchesAQueueAcrossWraps) {
    const uint32_t seed = 12;
    std::mt19937 random(seed);
    static PipeRing ring{};
    std::deque<uint8_t> model;
    std::vector<uint8_t> buffer(2 * PIPE_RING_SIZE);
    uint8_t next = 0;
    for (int step = 0; step < 20000; step++) {
        uint32_t n = random() % (PIPE_RING_SIZE + 100);
        if (random() % 2) {
            for (uint32_t i = 0; i < n; i++) buffer[i] = next++;
            uint32_t put = pipe_ring_put(&ring, buffer.data(), n);
            ASSERT_EQ(put, std::min<uint32_t>(n, PIPE_RING_SIZE - model.size())) << "seed " << seed;
            next = static_cast<uint8_t>(next - (n - put)); // what did not fit is offered again
            model.insert(model.end(), buffer.begin(), buffer.begin() + put);
        } else {
            uint32_t took = pipe_ring_take(&ring, buffer.data(), n);
            ASSERT_EQ(took, std::min<uint32_t>(n, model.size())) << "seed " << seed;
            for (uint32_t i = 0; i < took; i++) {
                ASSERT_EQ(buffer[i], model.front()) << "seed " << seed << " step " << step;
                model.pop_front();
            }
        }
        ASSERT_EQ(pipe_ring_used(&ring), model.size());
    }
}

} // namespace
