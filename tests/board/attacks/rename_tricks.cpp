// Attack: renames built to break the file server. Request pages written by
// hand (a target with no NUL in its field, one whose NUL lies just past it),
// a directory moved into its own child, paths through a file. Each must be
// refused and leave the tree as it was; then the ordinary renames, relative
// to a working directory and under an open descriptor, must work.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/depotreq.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "tests/board/board_checks.h"

namespace {

constexpr char BYTES[] = "the file's bytes, before and after";
constexpr uint32_t LEN = sizeof BYTES - 1;

// Sends the request page as it stands, the way the client library does, and
// waits for the server's answer.
int32_t send_rename() {
    uint32_t server = *reinterpret_cast<const volatile uint32_t *>(FILE_SERVER_ID_ADDR);
    int32_t r = ipc_deliver(server, DEPOTREQ_RENAME, reinterpret_cast<uint32_t>(depotreqbuf),
                            DEPOTREQ_PAGE_PERM);
    if (r < 0) return r;
    uint32_t from = 0, value;
    do {
        value = ipc_recv(&from, 0, nullptr);
    } while (from != server);
    return static_cast<int32_t>(value);
}

// The file's bytes, or the error of opening or reading it.
int32_t read_back(const char *path) {
    int32_t fd = rt::open(path, rt::OPEN_READ);
    if (fd < 0) return fd;
    char got[64] = {};
    int32_t n = rt::readn(fd, got, sizeof got);
    rt::close(fd);
    if (n < 0) return n;
    return n == static_cast<int32_t>(LEN) && std::memcmp(got, BYTES, LEN) == 0 ? 0 : ERR_CORRUPT;
}

} // namespace

int main() {
    check("make /t", rt::mkdir("/t"), 0);
    check("make /t/child", rt::mkdir("/t/child"), 0);
    int32_t fd = rt::open("/t/f", rt::OPEN_REWRITE);
    check("write /t/f", rt::write(fd, BYTES, LEN), static_cast<int32_t>(LEN));
    check("close /t/f", rt::close(fd), 0);

    auto *page = reinterpret_cast<RenameRequest *>(depotreqbuf);
    std::memset(depotreqbuf, 'x', sizeof depotreqbuf);
    std::strcpy(page->from, "/t/f");
    check("a target with no NUL to the page's end", send_rename(), ERR_BAD_PATH);
    depotreqbuf[offsetof(RenameRequest, to) + DEPOTREQ_PATH_SIZE] = '\0';
    check("a target whose NUL is past its field", send_rename(), ERR_BAD_PATH);
    std::memset(depotreqbuf, 'y', offsetof(RenameRequest, to));
    std::strcpy(page->to, "/t/g");
    check("a source that runs into the target's field", send_rename(), ERR_BAD_PATH);

    check("a directory into its own child", rt::rename("/t", "/t/child/t"), ERR_INVALID);
    check("a directory onto its own child", rt::rename("/t", "/t/child"), ERR_INVALID);
    check("a directory below itself through ..", rt::rename("/t", "/t/child/../child/x"),
          ERR_INVALID);
    check("a source through a file", rt::rename("/t/f/x", "/y"), ERR_NOT_DIR);
    check("a target through a file", rt::rename("/t/child", "/t/f/child"), ERR_NOT_DIR);
    check("the root", rt::rename("/", "/r"), ERR_INVALID);
    check("/t/f as it was", read_back("/t/f"), 0);

    // Relative paths start from the working directory, as for open.
    check("chdir /t", rt::chdir("/t"), 0);
    check("a relative rename", rt::rename("f", "child/g"), 0);
    check("the old name is gone", read_back("/t/f"), ERR_NOT_FOUND);
    fd = rt::open("child/g", rt::OPEN_READ);
    check("open the renamed file", fd >= 0, 1);
    check("a directory with its file, out of its parent", rt::rename("child", "/moved"), 0);
    char got[64] = {};
    check("the descriptor reads the moved file", rt::readn(fd, got, sizeof got),
          static_cast<int32_t>(LEN));
    check("its bytes", std::memcmp(got, BYTES, LEN), 0);
    check("close it", rt::close(fd), 0);
    check("/moved/g", read_back("/moved/g"), 0);
    return checks_verdict("attack_rename");
}
