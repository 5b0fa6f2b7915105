#!/usr/bin/env python3
"""sleep and date on the board: `date; sleep 2; date` at the shell prints two plausible dates
two seconds apart (three when the second date is spawned across a second's end, four at most
on a busy machine), and `sleep 0.5` and a wrong `sleep x` behave.

    clock_test.py MACHINE_TEST KERNEL DISK LOG
"""

import datetime
import re
import subprocess
import sys

DATE = re.compile(rb"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) UTC\r?$", re.M)


def main() -> int:
    harness, kernel, disk, log = sys.argv[1:5]
    prompt = r"\$ $"
    run = subprocess.run(
        [sys.executable, harness, "--name", "sleep_and_date_keep_the_board_time",
         "--kernel", kernel, "--drive", disk, "--append", "reset:init", "--quiet",
         "--timeout", "60", "--log", log, "--stop-on-expect", "--settle", "0.5",
         "--type-after", prompt, "date; sleep 2; date\r",
         "--type-after", prompt, "sleep 0.5 && sleep x || echo refused\r",
         "--type-after", prompt, "echo end\r",
         "--expect", r"^usage: sleep SECONDS", "--expect", r"^refused\r$",
         "--expect", r"^end\r$", "--reject", "killed|panic"])
    if run.returncode != 0:
        return run.returncode
    with open(log, "rb") as f:
        output = f.read()
    dates = []
    for m in DATE.finditer(output):
        try:
            dates.append(datetime.datetime(*(int(g) for g in m.groups())))
        except ValueError:
            print(f"FAIL - not a date: {m.group(0)!r}")
            return 1
    if len(dates) != 2:
        print(f"FAIL - {len(dates)} dates printed, not 2 (log {log})")
        return 1
    if not datetime.datetime(2020, 1, 1) <= dates[0] <= datetime.datetime(2099, 12, 31):
        print(f"FAIL - implausible date {dates[0]}")
        return 1
    apart = (dates[1] - dates[0]).total_seconds()
    if not 2 <= apart <= 4:
        print(f"FAIL - the dates around sleep 2 are {apart} s apart")
        return 1
    print(f"ok - {dates[0]} and {dates[1]}: {apart:.0f} s apart around sleep 2")
    return 0


if __name__ == "__main__":
    sys.exit(main())
