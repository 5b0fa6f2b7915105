// The pipe's ring: what goes in comes out in order, across the wrap of the
// ring and of the positions, with a full ring told from an empty one, against
// a plain queue as the model; and positions another holder wrote nonsense
// into never move a copy out of the ring or past the caller's count.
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

// Seeded random puts and takes of odd sizes, many times round the ring,
// checked byte for byte against a queue: from positions 0, and from just
// below 2^32, where the positions wrap while the ring holds bytes.
TEST(PipeRing, MatchesAQueueAcrossWraps) {
    for (uint32_t start : {0u, 0u - 3 * PIPE_RING_SIZE / 2}) {
        const uint32_t seed = 12;
        std::mt19937 random(seed);
        static PipeRing ring;
        ring.read_pos = start;
        ring.write_pos = start;
        std::deque<uint8_t> model;
        std::vector<uint8_t> buffer(2 * PIPE_RING_SIZE);
        uint8_t next = 0;
        for (int step = 0; step < 20000; step++) {
            uint32_t n = random() % (PIPE_RING_SIZE + 100);
            if (random() % 2) {
                for (uint32_t i = 0; i < n; i++) buffer[i] = next++;
                uint32_t put = pipe_ring_put(&ring, buffer.data(), n);
                ASSERT_EQ(put, std::min<uint32_t>(n, PIPE_RING_SIZE - model.size()))
                    << "start " << start;
                next = static_cast<uint8_t>(next - (n - put)); // what did not fit is offered again
                model.insert(model.end(), buffer.begin(), buffer.begin() + put);
            } else {
                uint32_t took = pipe_ring_take(&ring, buffer.data(), n);
                ASSERT_EQ(took, std::min<uint32_t>(n, model.size())) << "start " << start;
                for (uint32_t i = 0; i < took; i++) {
                    ASSERT_EQ(buffer[i], model.front()) << "start " << start << " step " << step;
                    model.pop_front();
                }
            }
            ASSERT_EQ(pipe_ring_used(&ring), model.size());
        }
        EXPECT_GT(ring.read_pos - start, 4 * PIPE_RING_SIZE) << "went round the ring";
        if (start != 0) {
            EXPECT_LT(ring.read_pos, start) << "went round the positions";
        }
    }
}

// Whole pages in, whole pages out: each put lands at a page of the ring in
// one piece, so the bytes sit at the place the positions give.
TEST(PipeRing, PagesStayWhole) {
    static PipeRing ring{};
    std::vector<uint8_t> page(PAGE_SIZE);
    for (uint32_t i = 0; i < 3 * PIPE_RING_DATA_PAGES; i++) {
        std::fill(page.begin(), page.end(), static_cast<uint8_t>(i));
        ASSERT_EQ(pipe_ring_put(&ring, page.data(), PAGE_SIZE), PAGE_SIZE);
        const uint8_t *at = ring.bytes + (i % PIPE_RING_DATA_PAGES) * PAGE_SIZE;
        ASSERT_EQ(at[0], i);
        ASSERT_EQ(at[PAGE_SIZE - 1], i);
        ASSERT_EQ(pipe_ring_take(&ring, page.data(), PAGE_SIZE), PAGE_SIZE);
    }
}

// Positions set by a holder that does not keep to the ring: a write position
// far ahead of the read position, or behind it. The ring reads as full, a
// take copies at most the ring's size and the caller's count, and a put
// copies nothing.
TEST(PipeRing, NonsensePositionsKeepCopiesInTheRing) {
    struct Case {
        uint32_t read_pos, write_pos;
    };
    const Case cases[] = {
        {0, PIPE_RING_SIZE + 1},
        {100, 100 + 0x80000000u},
        {PIPE_RING_SIZE, 5},
        {7, 6},
    };
    for (const Case &c : cases) {
        static PipeRing ring;
        ring.read_pos = c.read_pos;
        ring.write_pos = c.write_pos;
        EXPECT_EQ(pipe_ring_used(&ring), PIPE_RING_SIZE) << c.read_pos << " " << c.write_pos;
        uint8_t byte = 1;
        EXPECT_EQ(pipe_ring_put(&ring, &byte, 1), 0u) << c.read_pos << " " << c.write_pos;
        EXPECT_EQ(ring.write_pos, c.write_pos);
        std::vector<uint8_t> out(2 * PIPE_RING_SIZE, 0xee);
        EXPECT_EQ(pipe_ring_take(&ring, out.data(), 10), 10u);
        EXPECT_EQ(out[10], 0xee) << "no byte past the caller's count";
        ring.read_pos = c.read_pos;
        EXPECT_EQ(pipe_ring_take(&ring, out.data(), out.size()), PIPE_RING_SIZE);
        EXPECT_EQ(out[PIPE_RING_SIZE], 0xee) << "no byte past what the ring holds";
        EXPECT_EQ(ring.read_pos, c.read_pos + PIPE_RING_SIZE);
    }
}

} // namespace
