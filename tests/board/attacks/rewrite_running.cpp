// attack_rewrite_running: rewrites a running program's file. It spawns
// /text_victim from the disk, waits until it runs, and opens the file for
// writing, then to write it from nothing: a running program's code is what it
// loaded, so both are refused with ERR_TEXT_BUSY. An open that is served
// anyway is used to change the victim's constant in the file, which is the
// page the victim runs. Then it wakes the victim, which checks its code and
// constants, and once the victim has ended opens the file for writing again:
// a program that runs no more holds nothing.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

constexpr const char *PATH = "/text_victim";
constexpr const char SOUGHT[] = "5f3759df";
constexpr uint32_t WAIT_YIELDS = 100000;

uint8_t image[64 * 1024];

bool waiting_for_a_message(uint32_t id) {
    const volatile Env &e = reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
    return e.id == id && e.ipc_receiving == 1;
}

// What a writer could do with the open: find the constant, change it, write
// the file back over itself.
void rewrite(int32_t fd) {
    int32_t n = rt::readn(fd, image, sizeof image);
    rt::close(fd);
    for (int32_t i = 0; n > 0 && i + 8 <= n; i++) {
        if (memcmp(image + i, SOUGHT, 8) == 0) memcpy(image + i, "deadbeef", 8);
    }
    fd = rt::open(PATH, rt::OPEN_WRITE);
    if (fd >= 0 && n > 0) rt::write(fd, image, static_cast<uint32_t>(n));
    if (fd >= 0) rt::close(fd);
}

} // namespace

int main() {
    const char *argv[] = {"text_victim", nullptr};
    int32_t victim = rt::spawn(PATH, argv);
    check("spawn the victim from the disk", victim > 0, 1);
    if (victim <= 0) return checks_verdict("attack_rewrite_running");
    uint32_t id = static_cast<uint32_t>(victim);
    uint32_t yields = 0;
    while (!waiting_for_a_message(id) && yields++ < WAIT_YIELDS) syscall_yield();
    check("the victim runs", waiting_for_a_message(id), 1);

    int32_t fd = rt::open(PATH, rt::OPEN_READ_WRITE);
    check("open its file for writing", fd, ERR_TEXT_BUSY);
    if (fd >= 0) rewrite(fd);
    fd = rt::open(PATH, rt::OPEN_REWRITE);
    check("open its file to write it anew", fd, ERR_TEXT_BUSY);
    if (fd >= 0) rt::close(fd);

    ipc_send(id, 0, 0, 0);
    int32_t code = -100;
    check("wait for the victim", rt::wait(victim, &code), 0);
    check("the victim found its code and constants as loaded", code, 0);
    fd = rt::open(PATH, rt::OPEN_READ_WRITE);
    check("once it has ended, its file opens for writing", fd >= 0, 1);
    if (fd >= 0) rt::close(fd);
    return checks_verdict("attack_rewrite_running");
}
