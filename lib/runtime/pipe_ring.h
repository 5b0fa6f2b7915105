// The ring of a pipe: pages shared by every environment holding an end (the
// more bytes it holds, the fewer switches between writer and reader). The
// first page holds the two positions, the bytes fill the pages after it: a
// ring of whole pages, a power of two, so a position's place is a mask and
// writes of whole pages never split at the wrap.
//
// The reader alone advances read_pos, the writer alone write_pos; each
// publishes its position only after the bytes it covers are in place, so a
// reader preempted anywhere sees either the old or the new position, never
// bytes that are not there yet. Positions count every byte ever passed,
// modulo 2^32 (which the ring's size divides): their difference is the bytes
// held, PIPE_RING_SIZE when full. Each side reads each position once per
// call, and a difference above the size (a ring another holder wrote
// nonsense into) counts as full: the copies never leave the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/memory_map.h"

constexpr uint32_t PIPE_RING_DATA_PAGES = 8;
constexpr uint32_t PIPE_RING_PAGES = 1 + PIPE_RING_DATA_PAGES;
constexpr uint32_t PIPE_RING_SIZE = PIPE_RING_DATA_PAGES * PAGE_SIZE;
static_assert((PIPE_RING_SIZE & (PIPE_RING_SIZE - 1)) == 0, "a place is a position's low bits");

struct PipeRing {
    volatile uint32_t read_pos;
    volatile uint32_t write_pos;
    uint8_t unused[PAGE_SIZE - 8];
    uint8_t bytes[PIPE_RING_SIZE];
};
static_assert(sizeof(PipeRing) == PIPE_RING_PAGES * PAGE_SIZE);
static_assert(offsetof(PipeRing, bytes) == PAGE_SIZE, "the bytes start a page");

inline uint32_t pipe_ring_held(uint32_t read_pos, uint32_t write_pos) {
    uint32_t held = write_pos - read_pos;
    return held < PIPE_RING_SIZE ? held : PIPE_RING_SIZE;
}

inline uint32_t pipe_ring_used(const PipeRing *p) {
    return pipe_ring_held(p->read_pos, p->write_pos);
}

inline void pipe_ring_barrier() {
    asm volatile("" ::: "memory");
}

// Copies up to n bytes in; returns how many fitted.
inline uint32_t pipe_ring_put(PipeRing *p, const uint8_t *bytes, uint32_t n) {
    uint32_t w = p->write_pos;
    uint32_t room = PIPE_RING_SIZE - pipe_ring_held(p->read_pos, w);
    pipe_ring_barrier();
    if (n > room) n = room;
    uint32_t at = w & (PIPE_RING_SIZE - 1);
    uint32_t first = n < PIPE_RING_SIZE - at ? n : PIPE_RING_SIZE - at;
    memcpy(p->bytes + at, bytes, first);
    if (first < n) memcpy(p->bytes, bytes + first, n - first);
    pipe_ring_barrier();
    p->write_pos = w + n;
    return n;
}

// Copies up to n bytes out; returns how many there were.
inline uint32_t pipe_ring_take(PipeRing *p, uint8_t *out, uint32_t n) {
    uint32_t r = p->read_pos;
    uint32_t used = pipe_ring_held(r, p->write_pos);
    pipe_ring_barrier();
    if (n > used) n = used;
    uint32_t at = r & (PIPE_RING_SIZE - 1);
    uint32_t first = n < PIPE_RING_SIZE - at ? n : PIPE_RING_SIZE - at;
    memcpy(out, p->bytes + at, first);
    if (first < n) memcpy(out + first, p->bytes, n - first);
    pipe_ring_barrier();
    p->read_pos = r + n;
    return n;
}
