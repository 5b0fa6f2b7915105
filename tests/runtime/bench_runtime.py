#!/usr/bin/env python3
"""Runtime benchmarks on QEMU's Malta board, beside Linux 6.1's figures.

Boots kernel:bench_runtime with the file server on a fresh disk holding
/spawn_exit, under -icount shift=0,sleep=off (instructions, not seconds), and
prints each figure beside Linux's on the same emulated board and the target.
Exits 1 when a figure is above its target.

Usage: bench_runtime.py KERNEL DISKTOOL SPAWN_EXIT_PROGRAM
"""
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

QEMU = ["qemu-system-mipsel", "-M", "malta", "-m", "128M", "-nic", "none", "-vga", "none",
        "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
        "-icount", "shift=0,sleep=off"]

FIGURES = {  # name: (unit, Linux 6.1, target)
    "fork exit wait": ("round", 182500, 36500),
    "copy-on-write fault": ("page", 9500, 1900),
    "spawn wait": ("round", 312000, 62000),
    "pipe": ("KiB", 3200, 1070),
}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    kernel, disktool, program = sys.argv[1:]
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "root"
        root.mkdir()
        shutil.copyfile(program, root / "spawn_exit")
        disk = Path(tmp) / "disk.img"
        subprocess.run([disktool, "create", str(disk), "4", str(root)], check=True,
                       stdout=subprocess.DEVNULL)
        out = subprocess.run(QEMU + ["-kernel", kernel, "-append", "kernel:bench_runtime fs",
                                     "-drive", f"file={disk},format=raw,if=ide,index=0"],
                             capture_output=True, timeout=300, text=True).stdout
    results = dict((name, float(value)) for name, value in
                   re.findall(r"bench: ([a-z -]+): ([0-9.]+) instructions", out))
    if set(results) != set(FIGURES):
        sys.exit("bench_runtime did not report every figure; console output:\n" + out)
    missed = 0
    for name, (unit, linux, target) in FIGURES.items():
        value = results[name]
        verdict = "within" if value <= target else "ABOVE"
        missed += value > target
        print(f"{name:22s} {value:10.1f} per {unit:6s} Linux {linux:7d}   target {target:6d}"
              f"  {verdict} target")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
