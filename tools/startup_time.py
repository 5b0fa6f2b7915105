#!/usr/bin/env python3
"""How long the everyday commands take to get going on a built tree.

    tools/startup_time.py [--runs N] [--build DIR]

Runs each command N times on a terminal (a pseudo-terminal, as a person would) and times
it from the start of `make` to the first thing the started program itself prints:
`make run` to the kernel's first console line, `make shell` to the shell's prompt. The
command is stopped then. Prints every run and the median and slowest of each command.
The build folder must be built already, or the first run measures the build.
"""

import argparse
import os
import pty
import re
import select
import signal
import statistics
import subprocess
import sys
import time

COMMANDS = [  # what to run, what marks that it got going
    ("make run BOOT=systest", re.compile(rb"mipsos: booting")),
    ("make shell", re.compile(rb"\$ ")),
]
DEADLINE_S = 60.0


def time_to(command: str, marker: re.Pattern) -> float:
    """Seconds from starting `command` until `marker` appears in what it prints."""
    controller, terminal = pty.openpty()
    started = time.monotonic()
    process = subprocess.Popen(command.split(), stdin=terminal, stdout=terminal,
                               stderr=terminal, start_new_session=True)
    os.close(terminal)
    output = b""
    try:
        while not marker.search(output):
            if time.monotonic() - started > DEADLINE_S:
                raise RuntimeError(f"{command}: nothing like {marker.pattern!r} in "
                                   f"{DEADLINE_S} s; it printed {output[-400:]!r}")
            ready, _, _ = select.select([controller], [], [], 0.1)
            if ready:
                try:
                    output += os.read(controller, 4096)
                except OSError:  # the command ended and closed the terminal
                    raise RuntimeError(f"{command} ended early; it printed {output[-400:]!r}")
        return time.monotonic() - started
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()
        os.close(controller)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default="build")
    arguments = parser.parse_args()
    for command, marker in COMMANDS:
        command = f"{command} BUILD={arguments.build}"
        times = [time_to(command, marker) for _ in range(arguments.runs)]
        print(f"{command}: " + " ".join(f"{t:.2f}" for t in times)
              + f" s; median {statistics.median(times):.2f} s, slowest {max(times):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
