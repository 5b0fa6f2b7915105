// Sleeping with sys_set_alarm. Booted in kernel mode, so that it may read the
// board's Count register: each sleep must last at least the time asked for,
// and not much more (the bound is generous: QEMU's timer runs on the host's
// clock, which other work on the host may delay). A message from another
// environment that comes before the alarm is delivered as usual, and the
// alarm after it; a cancelled alarm never comes; ticks the timer could not
// deliver on time still count.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "tests/board/bench/instruction_clock.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t COUNTS_PER_MS = 160000; // Count runs at 160 MHz on QEMU's Malta
constexpr uint32_t SLEEP_MS = 100;
constexpr uint32_t SLEEPS = 3;
constexpr uint32_t SLOWEST_MS = 3 * SLEEP_MS; // the generous bound of one sleep
constexpr uint32_t CHILD_MESSAGE = 0x5eed;

uint32_t elapsed_ms(uint32_t since) {
    return (read_count() - since) / COUNTS_PER_MS;
}

struct Message {
    uint32_t value, from;
};

Message receive() {
    Message m{};
    m.value = ipc_recv(&m.from, 0, nullptr);
    return m;
}

void check_alarm(const char *what, const Message &m) {
    check(what, m.value == IPC_VALUE_ALARM && m.from == 0, true);
}

// A child that sends its parent one message, after sleeping ms itself (0: at once).
int32_t child_sending_after(uint32_t ms) {
    uint32_t parent = static_cast<uint32_t>(syscall_getenvid());
    int32_t child = rt::fork();
    if (child != 0) return child;
    if (ms != 0) {
        syscall_set_alarm(ms);
        if (receive().value != IPC_VALUE_ALARM) rt::exit(1);
    }
    ipc_send(parent, CHILD_MESSAGE, 0, 0);
    rt::exit(0);
}

void check_child_message(const char *what, const Message &m, int32_t child) {
    check(what, m.value == CHILD_MESSAGE && m.from == static_cast<uint32_t>(child), true);
}

// Keeps the timer's interrupt off this long, as an emulator that does not run
// the board for a while would: the ticks due meanwhile come all at once after.
// Nothing here may trap (interrupts off in kernel mode are the kernel's own).
void hold_interrupts_off(uint32_t ms) {
    uint32_t status;
    asm volatile("mfc0 %0, $12" : "=r"(status));
    asm volatile("mtc0 %0, $12\n\tehb" : : "r"(status & ~1u) : "memory");
    uint32_t start = read_count();
    while (read_count() - start < ms * COUNTS_PER_MS) {
    }
    asm volatile("mtc0 %0, $12\n\tehb" : : "r"(status) : "memory");
}

} // namespace

int main() {
    check("an alarm too long is refused", syscall_set_alarm(ALARM_MS_MAX + 1), ERR_INVALID);

    for (uint32_t i = 0; i < SLEEPS; i++) {
        uint32_t start = read_count();
        check("set_alarm", syscall_set_alarm(SLEEP_MS), 0);
        check_alarm("the alarm wakes the receive", receive());
        uint32_t ms = elapsed_ms(start);
        rt::printf("alarm_sleep: slept %u ms for %u ms\n", ms, SLEEP_MS);
        check("it slept at least the time asked for", ms >= SLEEP_MS, true);
        check("and not far longer", ms <= SLOWEST_MS, true);
    }

    // A message first: delivered as usual, and the alarm after it, on time.
    constexpr uint32_t LATER_MS = SLOWEST_MS;
    uint32_t start = read_count();
    check("set_alarm before a message", syscall_set_alarm(LATER_MS), 0);
    int32_t child = child_sending_after(0);
    check_child_message("the message that came first", receive(), child);
    check("it came before the alarm was due", elapsed_ms(start) < LATER_MS, true);
    check_alarm("then the alarm", receive());
    check("the alarm kept its time", elapsed_ms(start) >= LATER_MS, true);
    int32_t code = -1;
    check("the sender ends", rt::wait(child, &code), 0);

    // Ticks served late still count: an alarm due within a time the timer
    // could not interrupt goes off as soon as it can, not as many ticks later
    // as were missed.
    constexpr uint32_t HELD_MS = 100, DUE_MS = 80;
    start = read_count();
    check("set_alarm before the interrupts are held off", syscall_set_alarm(DUE_MS), 0);
    hold_interrupts_off(HELD_MS);
    check_alarm("the alarm after the late ticks", receive());
    uint32_t late_ms = elapsed_ms(start);
    rt::printf("alarm_sleep: an alarm due at %u ms came at %u ms, the timer held off %u ms\n",
               DUE_MS, late_ms, HELD_MS);
    check("it came soon after the timer could tick again", late_ms < HELD_MS + DUE_MS / 2, true);

    // Cancelled: the next message is the child's, sent later than the alarm was due.
    check("set_alarm to cancel", syscall_set_alarm(SLEEP_MS / 2), 0);
    check("set_alarm 0 cancels", syscall_set_alarm(0), 0);
    child = child_sending_after(2 * SLEEP_MS);
    check_child_message("a cancelled alarm never comes", receive(), child);
    check("the child slept with its own alarm", rt::wait(child, &code) == 0 && code == 0, true);
    return checks_verdict("alarm_sleep");
}
