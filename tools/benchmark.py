#!/usr/bin/env python3
"""Benchmarks of the kernel on QEMU's Malta board (`make bench`).

Instruction counts come from the benchmark programs themselves: they run in
kernel mode (granted on the boot command line) so that they may read the CP0
Count register, under -icount shift=0,sleep=off, where every instruction takes
the same virtual time and Count ticks convert to instructions exactly. Boot
time is wall time from starting QEMU to the kernel's first console line.

Usage: tools/benchmark.py KERNEL_IMAGE
"""
import re
import statistics
import subprocess
import sys
import time

QEMU = ["qemu-system-mipsel", "-M", "malta", "-m", "128M", "-nic", "none", "-vga", "none",
        "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot"]

TARGETS = {
    "null system call": 115,
    "message round trip": 1000,
}
BOOT_TARGET_S = 0.3
BOOT_RUNS = 7


def run_benchmarks(kernel):
    command = QEMU + ["-icount", "shift=0,sleep=off", "-kernel", kernel,
                      "-append", "kernel:bench_null then kernel:bench_ping kernel:bench_pong"]
    out = subprocess.run(command, capture_output=True, timeout=120, text=True).stdout
    results = {}
    for name, value in re.findall(r"bench: ([a-z ]+): ([0-9.]+) instructions", out):
        results[name] = float(value)
    if set(results) != set(TARGETS):
        sys.exit("benchmark: the programs did not report all results; console output:\n" + out)
    return results


def time_to_first_line(kernel):
    start = time.monotonic()
    qemu = subprocess.Popen(QEMU + ["-kernel", kernel, "-append", "idleloop"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        qemu.stdout.readline()
        return time.monotonic() - start
    finally:
        qemu.kill()
        qemu.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    kernel = sys.argv[1]
    missed = 0
    for name, value in run_benchmarks(kernel).items():
        target = TARGETS[name]
        verdict = "within" if value <= target else "ABOVE"
        missed += value > target
        print(f"{name:20s} {value:8.1f} instructions   target {target:5d}  {verdict} target")
    boot = statistics.median(time_to_first_line(kernel) for _ in range(BOOT_RUNS))
    verdict = "within" if boot <= BOOT_TARGET_S else "ABOVE"
    missed += boot > BOOT_TARGET_S
    print(f"{'boot to first line':20s} {boot:8.3f} s (median of {BOOT_RUNS})"
          f"   target {BOOT_TARGET_S} s  {verdict} target")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
