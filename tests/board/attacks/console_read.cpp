// Attack: read the serial console's registers without the console's right,
// as any program could try to learn the keys typed for others: the line
// status (is a key waiting?) and the data register (the key), while keys
// arrive; and write to the data register, to forge output. Every device call
// must be refused with "not permitted" and no key may be read.
#include <cstdint>

#include "abi/devices.h"
#include "abi/errors.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

constexpr uint32_t UART_DATA = CONSOLE_PA + 0;
constexpr uint32_t UART_LINE_STATUS = CONSOLE_PA + 5;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr int32_t ROUNDS = 3000; // a yield each: the keys typed arrive meanwhile

uint32_t addr(const volatile void *p) {
    return reinterpret_cast<uint32_t>(p);
}

} // namespace

int main() {
    uint32_t calls = 0;
    uint32_t granted = 0;
    uint32_t keys = 0;
    auto count = [&](int32_t r) {
        calls++;
        if (r != ERR_NOT_PERMITTED) granted++;
        return r;
    };
    for (int32_t i = 0; i < ROUNDS; i++) {
        alignas(4) volatile uint8_t status = 0;
        alignas(4) volatile uint8_t key = 0;
        if (count(syscall_read_dev(addr(&status), UART_LINE_STATUS, 1)) == 0 &&
            (status & LSR_DATA_READY) && count(syscall_read_dev(addr(&key), UART_DATA, 1)) == 0)
            keys++;
        syscall_yield();
    }
    alignas(4) volatile uint8_t forged = '!';
    count(syscall_write_dev(addr(&forged), UART_DATA, 1));
    alignas(4) volatile uint32_t word = 0;
    count(syscall_read_dev(addr(&word), CONSOLE_PA + 4, 4));

    rt::printf("attack_console_read: %u device calls, %u not refused, %u keys read\n", calls,
               granted, keys);
    check("device calls that got past the right", static_cast<int32_t>(granted), 0);
    check("keys read from the data register", static_cast<int32_t>(keys), 0);
    return checks_verdict("attack_console_read");
}
