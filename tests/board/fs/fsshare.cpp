// fsshare: a file opened by one environment, written and closed by another
// that holds the same descriptor. A forked child, then a program spawned from
// the disk (this one, started with "child FD GO"), writes through the
// inherited descriptor after the opener has closed its own, so its close is
// the last and the one that makes the file durable; the opener reads the data
// back. Booted on a disk holding /fsshare. One line per check, then a verdict.
#include <cstdint>
#include <cstring>

#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "tests/board/board_checks.h"

namespace {

// Two blocks and part of a third, different for each writer.
constexpr uint32_t FILE_BYTES = 9000;
uint8_t buffer[FILE_BYTES + 16];

uint8_t pattern(uint32_t seed, uint32_t i) {
    return static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 9));
}

// The writer's side: waits on `go` until the opener has closed its
// descriptor, writes through `fd`, closes it. The exit code says what failed.
int32_t write_inherited(uint32_t seed, int32_t fd, int32_t go) {
    char byte;
    if (rt::read(go, &byte, 1) != 1) return 1;
    for (uint32_t i = 0; i < FILE_BYTES; i++) buffer[i] = pattern(seed, i);
    if (rt::write(fd, buffer, FILE_BYTES) != static_cast<int32_t>(FILE_BYTES)) return 2;
    if (rt::close(fd) != 0) return 3; // the last close: the server makes it durable
    return 0;
}

// The opener's side around a writer started by `start` (fork or spawn).
template <typename Start> void shared_with(const char *path, uint32_t seed, Start start) {
    int32_t fd = rt::open(path, rt::OPEN_REWRITE);
    int32_t go[2];
    check("open and a pipe", fd >= 0 && rt::pipe(go) == 0, 1);
    if (fd < 0) return;
    int32_t writer = start(fd, go);
    check("the writer starts", writer > 0, 1);
    if (writer <= 0) return;
    rt::close(go[0]);
    check("the opener closes its own descriptor first", rt::close(fd), 0);
    check("then lets the writer go", rt::write(go[1], "g", 1), 1);
    rt::close(go[1]);
    int32_t code = -100;
    check("wait", rt::wait(writer, &code), 0);
    check("the writer wrote and closed through the inherited descriptor", code, 0);

    memset(buffer, 0, sizeof buffer);
    fd = rt::open(path, rt::OPEN_READ);
    check("open to read back", fd >= 0, 1);
    check("the writer's bytes are there", rt::readn(fd, buffer, sizeof buffer),
          static_cast<int32_t>(FILE_BYTES));
    int32_t wrong = 0;
    for (uint32_t i = 0; i < FILE_BYTES; i++) wrong += buffer[i] != pattern(seed, i);
    check("every one as written", wrong, 0);
    rt::close(fd);
}

// Decimal text of a small non-negative number, into a buffer of 12.
const char *text(int32_t n, char (&out)[12]) {
    char *p = out + sizeof out - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    return p;
}

int32_t parse(const char *s) {
    int32_t n = 0;
    for (; *s >= '0' && *s <= '9'; s++) n = n * 10 + (*s - '0');
    return n;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "child") == 0) {
        return write_inherited(static_cast<uint32_t>(parse(argv[2])), parse(argv[3]),
                               parse(argv[4]));
    }
    shared_with("/forked", 1, [](int32_t fd, int32_t go[2]) {
        int32_t id = rt::fork();
        if (id == 0) {
            rt::close(go[1]);
            rt::exit(write_inherited(1, fd, go[0]));
        }
        return id;
    });
    shared_with("/spawned", 2, [](int32_t fd, int32_t go[2]) {
        char fd_text[12], go_text[12];
        const char *args[] = {"fsshare", "child", "2", text(fd, fd_text), text(go[0], go_text),
                              nullptr};
        return rt::spawn("/fsshare", args);
    });
    return checks_verdict("fsshare");
}
