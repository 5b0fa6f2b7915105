// Attack: the holder of one end of a pipe writes nonsense into the ring's
// positions, which every holder maps writable. The other end must stay in its
// ring and in the caller's count (a copy past the ring's nine pages would fault
// on the unmapped rest of the data slot and kill this program), and a writer
// facing a ring that reads as full forever must still learn that the reader
// has gone.
#include <cstdint>

#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/pipe_ring.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

PipeRing *ring_at(int32_t fd) {
    return reinterpret_cast<PipeRing *>(fd_data_va(fd));
}

uint8_t buffer[2 * PIPE_RING_SIZE];

// A writer that claims 2^31 bytes are waiting.
void reader_against_a_lying_writer() {
    int32_t p[2];
    check("pipe", rt::pipe(p), 0);
    int32_t child = rt::fork();
    if (child == 0) {
        rt::close(p[0]);
        PipeRing *ring = ring_at(p[1]);
        ring->write_pos = ring->read_pos + 0x80000000u;
        rt::exit(0);
    }
    rt::close(p[1]);
    rt::wait(child);
    for (uint8_t &b : buffer) b = 0xee;
    check("a read takes no more than it asked for", rt::read(p[0], buffer, 100), 100);
    check("and stores no more", buffer[100], 0xee);
    check("a larger read takes no more than the ring holds", rt::read(p[0], buffer, sizeof buffer),
          static_cast<int32_t>(PIPE_RING_SIZE));
    check("and stores no more", buffer[PIPE_RING_SIZE], 0xee);
    rt::close(p[0]);
}

// A reader that puts its position past the writer's: the ring reads as full
// and stays so; once the reader has gone the write fails, nothing written.
void writer_against_a_lying_reader() {
    int32_t p[2];
    check("pipe", rt::pipe(p), 0);
    int32_t child = rt::fork();
    if (child == 0) {
        rt::close(p[1]);
        PipeRing *ring = ring_at(p[0]);
        ring->read_pos = ring->write_pos + 1;
        for (int i = 0; i < 50; i++) syscall_yield();
        rt::exit(0);
    }
    rt::close(p[0]);
    PipeRing *ring = ring_at(p[1]);
    while (pipe_ring_used(ring) != PIPE_RING_SIZE) syscall_yield();
    uint32_t write_pos = ring->write_pos;
    check("a write into a ring held full fails once the reader has gone",
          rt::write(p[1], buffer, 10), ERR_PIPE_CLOSED);
    check("having written nothing", static_cast<int32_t>(ring->write_pos - write_pos), 0);
    rt::wait(child);
    rt::close(p[1]);
}

} // namespace

int main() {
    reader_against_a_lying_writer();
    writer_against_a_lying_reader();
    return checks_verdict("attack_pipe_positions");
}
