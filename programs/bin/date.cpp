// date: the board's clock, in UTC, as "2027-01-03 09:48:23 UTC".
#include "abi/devices.h"
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"

int main() {
    ClockTime t{};
    // The kernel fills t through its address; on a negative result no time is printed.
    if (int32_t r = syscall_get_clock(reinterpret_cast<uint32_t>(&t)); r < 0) {
        report("date", "clock", r);
        return EXIT_FAILED;
    }
    // Zero padding keeps the widths fixed: month 1 prints as 01.
    rt::printf("%04u-%02u-%02u %02u:%02u:%02u UTC\n", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
    return EXIT_OK;
}
