// The ring of a pipe: a few pages shared by every environment holding an end
// (the more bytes it holds, the fewer switches between writer and reader).
// The reader alone advances read_pos, the writer alone write_pos; each
// publishes its position only after the bytes it covers are in place, so a
// reader preempted anywhere sees either the old or the new position, never
// bytes that are not there yet. Positions run over [0, 2 * PIPE_RING_SIZE),
// which tells a full ring from an empty one.
#pragma once

#include <cstdint>
#include <cstring>

#include "abi/memory_map.h"

constexpr uint32_t PIPE_RING_PAGES = 4;
constexpr uint32_t PIPE_RING_SIZE = PIPE_RING_PAGES * PAGE_SIZE - 8;

struct PipeRing {
    volatile uint32_t read_pos;
    volatile uint32_t write_pos;
    uint8_t bytes[PIPE_RING_SIZE];
};
static_assert(sizeof(PipeRing) == PIPE_RING_PAGES * PAGE_SIZE);

inline uint32_t pipe_ring_used(const PipeRing *p) {
    return (p->write_pos + 2 * PIPE_RING_SIZE - p->read_pos) % (2 * PIPE_RING_SIZE);
}

inline void pipe_ring_barrier() {
    asm volatile("" ::: "memory");
}

// Copies up to n bytes in; returns how many fitted.
inline uint32_t pipe_ring_put(PipeRing *p, const uint8_t *bytes, uint32_t n) {
    uint32_t room = PIPE_RING_SIZE - pipe_ring_used(p);
    if (n > room) n = room;
    uint32_t w = p->write_pos;
    uint32_t at = w % PIPE_RING_SIZE;
    uint32_t first = n < PIPE_RING_SIZE - at ? n : PIPE_RING_SIZE - at;
    memcpy(p->bytes + at, bytes, first);
    memcpy(p->bytes, bytes + first, n - first);
    pipe_ring_barrier();
    p->write_pos = (w + n) % (2 * PIPE_RING_SIZE);
    return n;
}

// Copies up to n bytes out; returns how many there were.
inline uint32_t pipe_ring_take(PipeRing *p, uint8_t *out, uint32_t n) {
    uint32_t used = pipe_ring_used(p);
    if (n > used) n = used;
    uint32_t r = p->read_pos;
    uint32_t at = r % PIPE_RING_SIZE;
    uint32_t first = n < PIPE_RING_SIZE - at ? n : PIPE_RING_SIZE - at;
    memcpy(out, p->bytes + at, first);
    memcpy(out + first, p->bytes, n - first);
    pipe_ring_barrier();
    p->read_pos = (r + n) % (2 * PIPE_RING_SIZE);
    return n;
}
