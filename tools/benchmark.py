#!/usr/bin/env python3
"""Benchmarks of the kernel on QEMU's Malta board (`make bench`).

Instruction counts come from the benchmark programs themselves: they run in
kernel mode (granted on the boot command line) so that they may read the CP0
Count register, under -icount shift=0,sleep=off, where every instruction takes
the same virtual time and Count ticks convert to instructions exactly. Boot
time is wall time from starting QEMU to the kernel's first console line.

File-server figures come from bench_fs booted beside the server on a disk
holding the disk image's tree (build/disk-root), with room for its big file;
they count every instruction of the client, the kernel and the server
together, and the disk's reads and writes through the device calls.
(No IDE hang was seen under sleep=off with this driver, which polls.)

Runtime figures come from bench_runtime beside the file server, on a fresh
disk holding only /spawn_exit (build/disktool and build/tests/board/bench/spawn_exit,
found next to the kernel image's build folder): fork + exit + wait (with no file
open, then one and eight, each shared with the child),
copy-on-write faults, a pipe between two environments, spawn + wait.

The shell's figure comes from bench_shell (the shell's own loop with a clock,
in kernel mode) beside the file server on a copy of the disk image, typed at
through the serial console: instructions from the entered line (read and saved
to the history) to the end of its run, for `echo hi`: parse, spawn, run, exit,
wait. The first line loads /bin/echo from the disk; the figure is the median
of the lines after it.

How each cost grows with the size of the work (GROWTH_GROUPS below says
what each row measures): bench_growth (fork of bigger parents, spawn of
bigger programs) and bench_fanin (many senders on one server) under
-icount as above; bench_fs_growth on a disk made for it (deep paths, big
directories, files of 1, 16 and 64 MiB read cold after the server starts).
Each row prints its figure, how it changed from the row above against how
the work did, and a word for it: flat, below linear, linear, or ABOVE linear.
Then the wall time of `cat` of a 64 MiB file at the shell's prompt from a cold
cache, under plain QEMU (no -icount), the median of CAT_RUNS boots.

Usage: tools/benchmark.py KERNEL_IMAGE [DISK_IMAGE]
"""
import os
import re
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

QEMU = ["qemu-system-mipsel", "-M", "malta", "-m", "128M", "-nic", "none", "-vga", "none",
        "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot"]

# The message round trip's target is read on the way clients and the file
# server wait for an answer, the send and receive in one call (a trap each
# way); the two calls' figure is printed beside it.
TARGETS = {
    "null system call": 90,
    "message round trip in one call": 500,
    "message round trip": None,
}
LINUX_FIGURES = {"null system call": 174, "message round trip in one call": 16520}  # pipe ping-pong
TARGET_LABELS = {
    "message round trip in one call": "message round trip (send and receive in one call)",
    "message round trip": "  the same with the two calls (a send and a receive)",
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


# Linux 6.1 on the same board, and our targets, in instructions.
FS_FIGURES = {  # name: (unit, Linux's figure, our target or None)
    "fs warm read": ("KiB", 1084, 1084),
    "fs open close": ("open + close", 7800, 2500),
    "fs create write close remove without disk writes": ("round", 33400, 33400),
    "fs create write close remove with disk writes": ("round", 33400, 150000),
}
FS_BENCH_DISK_MIB = 160  # the files of bench_fs, the big one 64 MiB at most
# The big file through rt::read: 4 KiB reads, the runtime's window of blocks.
FS_BIG_FIGURES = {"fs big read cold", "fs big read again"}
FS_COLD_READ_TARGET = 2000  # read ahead: a run of blocks a DMA command


# The disk image of bench_fs lives in host memory where the host has it, so
# that a flush costs what the emulated disk does, not the host's own disk: the
# driver polls while QEMU writes the image back, and under -icount every poll
# is counted. The create round is measured on the host's disk too, and printed.
HOST_MEMORY = "/dev/shm"


def host_memory_dir():
    return HOST_MEMORY if os.access(HOST_MEMORY, os.W_OK) else None


def run_fs_benchmarks(kernel, image, where=None):
    build = Path(image).parent
    with tempfile.TemporaryDirectory(dir=where) as tmp:
        # The disk image's tree, on a disk with room for the big file.
        disk = Path(tmp) / "disk.img"
        subprocess.run([build / "disktool", "create", str(disk), str(FS_BENCH_DISK_MIB),
                        str(build / "disk-root")], check=True, stdout=subprocess.DEVNULL)
        command = QEMU + ["-icount", "shift=0,sleep=off", "-kernel", kernel,
                          "-append", "kernel:bench_fs fs",
                          "-drive", f"file={disk},format=raw,if=ide,index=0"]
        out = subprocess.run(command, capture_output=True, timeout=600, text=True).stdout
    results = dict((name, float(value)) for name, value in
                   re.findall(r"bench: (fs [a-z ]+): ([0-9.]+) instructions", out))
    big = re.search(r"bench: fs big file: (\d+) KiB", out)
    pages = re.search(r"bench: fs server pages: (\d+) at start, (\d+) before, at most (\d+) "
                      r"reading cold, "
                      r"(\d+) again", out)
    if not set(FS_FIGURES) | FS_BIG_FIGURES | {"fs cold read", "fs device call"} <= set(results) \
            or big is None or pages is None:
        sys.exit("benchmark: bench_fs did not report all results; console output:\n" + out)
    results["big KiB"] = int(big.group(1))
    results["server pages"] = tuple(int(g) for g in pages.groups())
    return results


def report_figures(figures, results):
    """Prints each figure beside Linux's and its target; how many miss it."""
    missed = 0
    for name, (unit, linux, target) in figures.items():
        value = results[name]
        line = f"{name:50s} {value:9.1f} per {unit:12s} Linux {linux:6d}"
        if target is not None:
            verdict = "within" if value <= target else "ABOVE"
            missed += value > target
            line += f"   target {target:6d}  {verdict} target"
        print(line)
    return missed


def report_fs(results):
    missed = report_figures(FS_FIGURES, results)
    cold = results["fs cold read"]
    verdict = "within" if cold <= FS_COLD_READ_TARGET else "ABOVE"
    missed += cold > FS_COLD_READ_TARGET
    print(f"{'fs cold read':50s} {cold:9.1f} per {'KiB':12s} Linux   2710   target "
          f"{FS_COLD_READ_TARGET:6d}  {verdict} target (a run of blocks a DMA command; Linux with DMA)")
    kib = results["big KiB"]
    for name in sorted(FS_BIG_FIGURES, reverse=True):
        print(f"{name:50s} {results[name]:9.1f} per {'KiB':12s} "
              f"a {kib // 1024} MiB file through rt::read, 4 KiB reads "
              f"(1 MiB warm read: {results['fs warm read']:.0f})")
    at_start, before, cold, again = results["server pages"]
    print(f"{'fs server pages reading the big file':50s} {max(cold, again):9d} at most      "
          f"{at_start} at bench_fs's start, {before} before the big file (cache filled: "
          f"1,024 blocks); cold {cold}, again {again}")
    return missed


RUNTIME_FIGURES = {  # name: (unit, Linux 6.1, target)
    "fork exit wait": ("round", 182500, 36500),
    "copy-on-write fault": ("page", 9500, 1900),
    "spawn wait": ("round", 312000, 62000),
    "pipe": ("KiB", 3200, 900),
}


# fork + exit + wait again with open files: the child is named a holder of
# each on the file server before it runs (printed beside the plain one).
RUNTIME_OPEN_FILES = ["fork exit wait one open file", "fork exit wait eight open files"]


def run_runtime_benchmarks(kernel):
    build = Path(kernel).parents[3]  # build/kernel/arch/malta/mipsos
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "root"
        root.mkdir()
        shutil.copyfile(build / "tests" / "board" / "bench" / "spawn_exit", root / "spawn_exit")
        disk = Path(tmp) / "disk.img"
        subprocess.run([build / "disktool", "create", str(disk), "4", str(root)], check=True,
                       stdout=subprocess.DEVNULL)
        command = QEMU + ["-icount", "shift=0,sleep=off", "-kernel", kernel,
                          "-append", "kernel:bench_runtime fs",
                          "-drive", f"file={disk},format=raw,if=ide,index=0"]
        out = subprocess.run(command, capture_output=True, timeout=300, text=True).stdout
    results = dict((name, float(value)) for name, value in
                   re.findall(r"bench: ([a-z -]+): ([0-9.]+) instructions", out))
    if set(results) != set(RUNTIME_FIGURES) | set(RUNTIME_OPEN_FILES):
        sys.exit("benchmark: bench_runtime did not report every figure; console output:\n" + out)
    return results


def report_runtime(results):
    missed = report_figures(RUNTIME_FIGURES, results)
    plain = results["fork exit wait"]
    for name in RUNTIME_OPEN_FILES:
        print(f"{name:50s} {results[name]:9.1f} per {'round':12s} "
              f"{results[name] - plain:+.0f} over none open")
    return missed


# --- How costs grow --------------------------------------------------------
#
# Each group: rows of one operation as its work grows, parsed from the lines a
# program prints ("bench: PREFIX N: X instructions per UNIT"). Per group: the
# line's prefix, what N counts, the unit of the figure, the printed name, and
# Linux 6.1's figure for the operation where the peer table above has one.
GROWTH_GROUPS = [
    # fork + exit + wait of a parent with N pages written beyond the program's
    # own: the first fork after writing them (each page made copy-on-write in
    # the parent and mapped into the child: two calls), then the forks after it
    # (the pages already copy-on-write in the parent: one call each).
    ("fork pages first", "pages", "round", "fork exit wait, first, {n} pages written", 182500),
    ("fork pages", "pages", "round", "fork exit wait, {n} pages written", 182500),
    # spawn + wait of a program whose code and constants take N KiB, in the
    # file server's cache (each spawned once before the count).
    ("spawn program", "KiB", "round", "spawn wait, {n} KiB program", 312000),
    # N senders (forked) each sending its share of 4,096 messages to one server
    # that answers each; "longest wait" is the longest one sender waited
    # between two answers (served in turn: about N messages' worth).
    ("fanin", "senders", "message", "{n} senders on one server", None),
    # A file of N MiB through rt::read in 4 KiB reads: cold (its first read
    # since the server started on the disk), then again (1 MiB from the cache;
    # 16 and 64 MiB, many times the cache's 2 MiB, from the disk again).
    ("fs read cold", "MiB", "KiB", "read cold, {n} MiB file", 2710),
    ("fs read again", "MiB", "KiB", "read again, {n} MiB file", 1084),
    # open + close of a file at path depth N, the same path again (the server
    # keeps paths of up to 39 bytes: depth 32 walks every time), and an open of
    # a name not there at depth N (walked every time).
    ("fs open close depth", "components", "open + close", "open close, path depth {n}", 7800),
    ("fs open missing depth", "components", "open", "open missing, path depth {n}", None),
    # open + close of files of a directory of N entries, 64 of them in turn
    # (paths too long to keep: each walked), and an open of a name the
    # directory does not hold (the whole directory scanned, as create does).
    ("fs open close directory", "entries", "open + close", "open close, directory of {n}",
     7800),
    ("fs open missing directory", "entries", "open", "open missing, directory of {n}", None),
]
# Groups whose figure is per KiB of the work itself: a flat figure is a cost
# linear in the work.
PER_UNIT_OF_WORK = {"fs read cold", "fs read again"}
SINGULAR = {"pages": "page", "senders": "sender", "components": "component", "entries": "entry"}
GROWTH_LINE = re.compile(r"bench: ([a-z ]+?) (\d+): ([0-9.]+) instructions per ([A-Za-z +]+)")
FANIN_WAIT = re.compile(r"bench: fanin (\d+): .* the longest wait of one sender (\d+) instructions")


def growth_verdict(ratio, work):
    """A word for a figure that changed by `ratio` while the work changed by
    `work`: flat, below linear, linear, or ABOVE linear."""
    if ratio <= 1.25:
        return "flat"
    if ratio < 0.75 * work:
        return "below linear"
    if ratio <= 1.33 * work:
        return "linear"
    return "ABOVE linear"


def report_growth(found, extra=None):
    """Prints each group's rows: the figure, the ratio to the row above for the
    ratio of the work, its word, the added cost per added unit of work, and
    Linux's figure for the operation where there is one."""
    extra = extra or {}
    for prefix, work_unit, unit, title, linux in GROWTH_GROUPS:
        rows = sorted(found.get(prefix, {}).items())
        before = None
        for n, value in rows:
            name = title.format(n=f"{n:,}")
            if n == 1:
                name = name.replace("1 pages", "1 page").replace("1 senders", "1 sender")
            line = f"{name:50s} {value:9.1f} per {unit:12s}"
            if before is None:
                line += f" {'':34s}"
            elif prefix in PER_UNIT_OF_WORK:
                # The figure is already per KiB of the work: flat is linear.
                ratio, work = value / before[1], n / before[0]
                verdict = "flat" if ratio <= 1.25 else "ABOVE linear"
                line += f" x{ratio:<6.2f} for x{work:<4g} {verdict + ' per KiB':29s}"
            else:
                ratio, work = value / before[1], n / before[0]
                slope = (value - before[1]) / (n - before[0])
                line += (f" x{ratio:<6.2f} for x{work:<4g} {growth_verdict(ratio, work):12s}"
                         f"{slope:+9.1f} per {SINGULAR.get(work_unit, work_unit)}")
            if linux is not None:
                line += f"  Linux {linux:6d}"
            if (prefix, n) in extra:
                line += "  " + extra[(prefix, n)]
            print(line)
            before = (n, value)


def parse_growth(out, found):
    for prefix, n, value, _ in GROWTH_LINE.findall(out):
        found.setdefault(prefix, {})[int(n)] = float(value)


def boot_bench(kernel, append, disk=None, timeout=600):
    command = QEMU + ["-icount", "shift=0,sleep=off", "-kernel", kernel, "-append", append]
    if disk is not None:
        command += ["-drive", f"file={disk},format=raw,if=ide,index=0"]
    return subprocess.run(command, capture_output=True, timeout=timeout, text=True).stdout


GROWTH_PROGRAMS = ["spawn_16k", "spawn_256k", "spawn_2048k"]


def bench_programs_dir(build):
    """Where the build keeps the benchmark programs."""
    return build / "tests" / "board" / "bench"


def run_runtime_growth(kernel, found, extra):
    build = Path(kernel).parents[3]
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "root"
        root.mkdir()
        shutil.copyfile(bench_programs_dir(build) / "spawn_exit", root / "spawn_exit")
        for name in GROWTH_PROGRAMS:
            shutil.copyfile(bench_programs_dir(build) / f"{name}.embedded", root / name)
        disk = Path(tmp) / "disk.img"
        subprocess.run([build / "disktool", "create", str(disk), "16", str(root)], check=True,
                       stdout=subprocess.DEVNULL)
        out = boot_bench(kernel, "kernel:bench_growth fs", disk)
    if "bench: growth done" not in out:
        sys.exit("benchmark: bench_growth did not finish; console output:\n" + out)
    parse_growth(out, found)
    out = boot_bench(kernel, "kernel:bench_fanin")
    if "bench: fanin done" not in out:
        sys.exit("benchmark: bench_fanin did not finish; console output:\n" + out)
    parse_growth(out, found)
    for senders, wait in FANIN_WAIT.findall(out):
        per = found["fanin"][int(senders)]
        extra[("fanin", int(senders))] = (f"longest wait of one sender {int(wait):,} "
                                          f"({int(wait) / (per * int(senders)):.1f} x {senders} "
                                          f"messages)")


# The disk bench_fs_growth reads, and `cat` is timed on: the disk image's tree,
# a chain of 31 directories /p/p/... with a file f at the root and in each,
# directories /n10, /n1000 and /n10000 of that many empty files, and files of
# 1, 16 and 64 MiB (not zero: every block on the disk).
GROWTH_DISK_MIB = 192
ENTRY_NAME = "a-file-in-a-directory-of-many-{:05d}"
READ_FILES = {"r1m": 1, "r16m": 16, "r64m": 64}


def make_growth_disk(build, tmp):
    root = Path(tmp) / "root"
    shutil.copytree(build / "disk-root", root)
    level = root
    for depth in range(1, 33):
        (level / "f").write_bytes(b"f\n")
        if depth < 32:
            level = level / "p"
            level.mkdir()
    for entries in (10, 1000, 10000):
        folder = root / f"n{entries}"
        folder.mkdir()
        for i in range(entries):
            (folder / ENTRY_NAME.format(i)).touch()
    block = bytes(range(256)) * 4096  # 1 MiB
    for name, mib in READ_FILES.items():
        with open(root / name, "wb") as f:
            for _ in range(mib):
                f.write(block)
    shutil.copyfile(bench_programs_dir(build) / "drain.embedded", root / "test" / "drain")
    disk = Path(tmp) / "growth.img"
    subprocess.run([build / "disktool", "create", str(disk), str(GROWTH_DISK_MIB), str(root)],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(root)
    return disk


def run_fs_growth(kernel, disk, found, extra):
    out = boot_bench(kernel, "kernel:bench_fs_growth fs", disk)
    if "bench: fs growth done" not in out:
        sys.exit("benchmark: bench_fs_growth did not finish; console output:\n" + out)
    parse_growth(out, found)
    for mib in READ_FILES.values():
        if mib > 2:  # the cache's 512 blocks
            extra[("fs read again", mib)] = "from the disk again: larger than the cache"


CAT_RUNS = 5
CAT_LINE = b"cat /r64m | /test/drain"
CAT_DEADLINE_S = 120


def cat_wall_time(kernel, disk):
    """Seconds from Enter to the next prompt for CAT_LINE at the shell, booted
    afresh each time (so the file server's cache starts cold) on a copy of
    the growth disk, under plain QEMU: the median of CAT_RUNS."""
    times = []
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(CAT_RUNS):
            copy = Path(tmp) / "disk.img"
            shutil.copyfile(disk, copy)
            qemu = subprocess.Popen(QEMU + ["-kernel", kernel, "-append", "reset:init", "-drive",
                                            f"file={copy},format=raw,if=ide,index=0"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            try:
                output = b""
                deadline = time.monotonic() + CAT_DEADLINE_S

                def read_until(pattern, since):
                    nonlocal output
                    while not re.search(pattern, output[since:]):
                        if time.monotonic() > deadline:
                            sys.exit("benchmark: no answer timing cat; console output:\n"
                                     + output.decode("latin-1"))
                        chunk = os.read(qemu.stdout.fileno(), 4096)
                        if not chunk:
                            sys.exit("benchmark: the board ended timing cat; console output:\n"
                                     + output.decode("latin-1"))
                        output += chunk

                read_until(rb"\$ $", 0)
                typed = len(output)
                qemu.stdin.write(CAT_LINE + b"\r")
                qemu.stdin.flush()
                start = time.monotonic()
                read_until(rb"67108864 bytes\r?\n(.|\n)*\$ $", typed)
                times.append(time.monotonic() - start)
            finally:
                qemu.kill()
                qemu.wait()
    return statistics.median(times), times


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


def time_to_first_prompt(kernel, image):
    """Wall time from starting QEMU to the shell's first prompt (init, the file
    server and /bin/sh from a copy of the disk image)."""
    with tempfile.TemporaryDirectory() as tmp:
        disk = Path(tmp) / "disk.img"
        shutil.copyfile(image, disk)
        start = time.monotonic()
        qemu = subprocess.Popen(QEMU + ["-kernel", kernel, "-append", "reset:init", "-drive",
                                        f"file={disk},format=raw,if=ide,index=0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            seen = b""
            while not seen.endswith(b"$ "):
                byte = qemu.stdout.read(1)
                if not byte:
                    sys.exit("benchmark: the board ended before the shell's prompt")
                seen += byte
            return time.monotonic() - start
        finally:
            qemu.kill()
            qemu.wait()


SHELL_LINE = b"echo hi"
SHELL_LINE_RUNS = 6  # the first, with a cold cache, is left out
SHELL_LINE_DEADLINE_S = 120


def shell_line_instructions(kernel, image):
    """Instructions bench_shell reports for each SHELL_LINE typed at it: the
    median of the warm runs, and the first (cold) run."""
    with tempfile.TemporaryDirectory() as tmp:
        disk = Path(tmp) / "disk.img"
        shutil.copyfile(image, disk)
        qemu = subprocess.Popen(QEMU + ["-icount", "shift=0,sleep=off", "-kernel", kernel,
                                        "-append", "kernel:bench_shell fs", "-drive",
                                        f"file={disk},format=raw,if=ide,index=0"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        selector = selectors.DefaultSelector()
        selector.register(qemu.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + SHELL_LINE_DEADLINE_S
        output = b""
        seen = 0  # output before this offset has been matched already

        def read_until(pattern):
            nonlocal output, seen
            while True:
                found = re.search(pattern, output[seen:])
                if found:
                    seen += found.end()
                    return found
                left = deadline - time.monotonic()
                chunk = os.read(qemu.stdout.fileno(), 4096) if left > 0 and selector.select(left) \
                    else b""
                if not chunk:
                    sys.exit("benchmark: bench_shell did not answer; console output:\n"
                             + output.decode("latin-1"))
                output += chunk

        try:
            figures = []
            for _ in range(SHELL_LINE_RUNS):
                read_until(rb"\$ $")
                qemu.stdin.write(SHELL_LINE + b"\r")
                qemu.stdin.flush()
                found = read_until(rb"bench: shell line: ([0-9.]+) instructions")
                figures.append(float(found.group(1)))
            return statistics.median(figures[1:]), figures[0]
        finally:
            selector.close()
            qemu.kill()
            qemu.wait()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    kernel = sys.argv[1]
    missed = 0
    results = run_benchmarks(kernel)
    for name, target in TARGETS.items():
        value = results[name]
        label = TARGET_LABELS.get(name, name)
        if target is None:
            print(f"{label:52s} {value:8.1f} instructions")
            continue
        verdict = "within" if value <= target else "ABOVE"
        missed += value > target
        linux = f"Linux {LINUX_FIGURES[name]:6d}" if name in LINUX_FIGURES else ""
        print(f"{label:52s} {value:8.1f} instructions   {linux:12s}  target {target:5d}  "
              f"{verdict} target")
    if len(sys.argv) == 3:
        memory = host_memory_dir()
        missed += report_fs(run_fs_benchmarks(kernel, sys.argv[2], memory))
        name = "fs create write close remove with disk writes"
        if memory is not None:
            on_disk = run_fs_benchmarks(kernel, sys.argv[2])[name]
            print(f"{'  the same, the image on the host disk':50s} {on_disk:9.1f} per "
                  f"{'round':12s} (the rows above: the image in {memory})")
    missed += report_runtime(run_runtime_benchmarks(kernel))
    boot = statistics.median(time_to_first_line(kernel) for _ in range(BOOT_RUNS))
    verdict = "within" if boot <= BOOT_TARGET_S else "ABOVE"
    missed += boot > BOOT_TARGET_S
    print(f"{'boot to first line':20s} {boot:8.3f} s (median of {BOOT_RUNS})"
          f"   target {BOOT_TARGET_S} s  {verdict} target")
    if len(sys.argv) == 3:
        prompt = statistics.median(time_to_first_prompt(kernel, sys.argv[2])
                                   for _ in range(BOOT_RUNS))
        verdict = "within" if prompt <= BOOT_TARGET_S else "ABOVE"
        missed += prompt > BOOT_TARGET_S
        print(f"{'boot to shell prompt':20s} {prompt:8.3f} s (median of {BOOT_RUNS})"
              f"   target {BOOT_TARGET_S} s  {verdict} target")
        warm, cold = shell_line_instructions(kernel, sys.argv[2])
        print(f"{'echo hi, Enter to end':20s} {warm:8.0f} instructions (median of "
              f"{SHELL_LINE_RUNS - 1}; the first, loading /bin/echo from the disk: {cold:.0f})")
    found, extra = {}, {}
    run_runtime_growth(kernel, found, extra)
    if len(sys.argv) == 3:
        with tempfile.TemporaryDirectory() as tmp:
            disk = make_growth_disk(Path(sys.argv[2]).parent, tmp)
            run_fs_growth(kernel, disk, found, extra)
            cat, cat_times = cat_wall_time(kernel, disk)
    print("How each cost grows: the figure, x its ratio to the row above for x the work's, "
          "and the cost added per unit of work added")
    report_growth(found, extra)
    if len(sys.argv) == 3:
        print(f"{'cat /r64m | drain, cold cache, plain QEMU':50s} {cat:9.2f} s (median of "
              f"{CAT_RUNS}: {', '.join(f'{t:.2f}' for t in sorted(cat_times))}); "
              f"{64 / cat:.0f} MiB/s")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
