// file_id_victim: holds a file open for writing while others try its id. It
// writes /victim, opens it again for reading and writing and waits for a
// message: meanwhile the open's reply, the file id, stays in its mailbox
// (ipc_value), which every environment can read. When the message comes it
// checks that its file is as it wrote it and that its descriptor still works.
#include <cstdint>
#include <cstring>

#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t FILE_BYTES = 6000; // a block and part of a second
uint8_t written[FILE_BYTES];
uint8_t buffer[FILE_BYTES + 16];

int32_t read_back(int32_t fd) {
    memset(buffer, 0, sizeof buffer);
    int32_t n = rt::readn(fd, buffer, sizeof buffer);
    if (n != static_cast<int32_t>(FILE_BYTES)) return n < 0 ? n : 1000 + n;
    return memcmp(buffer, written, FILE_BYTES) == 0 ? 0 : 1;
}

} // namespace

int main() {
    for (uint32_t i = 0; i < FILE_BYTES; i++) written[i] = static_cast<uint8_t>('a' + i % 26);
    int32_t fd = rt::open("/victim", rt::OPEN_REWRITE);
    check("write the file",
          fd >= 0 && rt::write(fd, written, FILE_BYTES) == static_cast<int32_t>(FILE_BYTES), 1);
    check("close it", rt::close(fd), 0);
    fd = rt::open("/victim", rt::OPEN_READ_WRITE);
    check("open it again for writing", fd >= 0, 1);
    uint32_t from = 0;
    ipc_recv(&from, 0, nullptr); // the file id stays in the mailbox meanwhile
    rt::printf("file_id_victim: woken by %08x\n", from);
    check("the file is as written, read through the open descriptor", read_back(fd), 0);
    check("the descriptor closes", rt::close(fd), 0);
    fd = rt::open("/victim", rt::OPEN_READ);
    check("and so it stays, read afresh", read_back(fd), 0);
    rt::close(fd);
    return checks_verdict("file_id_victim");
}
