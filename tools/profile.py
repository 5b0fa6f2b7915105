#!/usr/bin/env python3
"""Where a boot's instructions go, per function (a profiling aid, not a test).

Boots KERNEL with the given command line under QEMU's `-d in_asm,exec,nochain`
and counts, for every translated block executed, its instructions against the
function that holds its first instruction. Kernel addresses are named from the
kernel image; user addresses (every program links at 0x400000) from the
programs given with --program, user-mode blocks first by the --user program's
symbols, kernel-mode ones (benchmarks run in kernel mode) by the --kmode one.
--split SYMBOL starts a new table each time that function is entered (a
benchmark's report function ends each phase).

Usage: tools/profile.py KERNEL "BOOT LINE" [--disk IMAGE] [--kmode PROGRAM]
       [--user PROGRAM] [--split SYMBOL] [--phases N] [--top N]
"""
import argparse
import bisect
import collections
import os
import re
import subprocess
import tempfile

QEMU = ["qemu-system-mipsel", "-M", "malta", "-m", "128M", "-nic", "none", "-vga", "none",
        "-display", "none", "-monitor", "none", "-serial", "file:/dev/null", "-no-reboot",
        "-icount", "shift=0,sleep=off"]


def symbols(elf):
    out = subprocess.run(["mipsel-linux-gnu-nm", "-C", "-n", elf], capture_output=True,
                         text=True, check=True).stdout
    table = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            table.append((int(parts[0], 16) & 0xffffffff, parts[2]))
    return [a for a, _ in table], [n for _, n in table]


def namer(table, prefix):
    addrs, names = table

    def name(pc):
        i = bisect.bisect_right(addrs, pc) - 1
        return prefix + (names[i] if i >= 0 else hex(pc))
    return name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kernel")
    ap.add_argument("boot")
    ap.add_argument("--disk")
    ap.add_argument("--kmode")
    ap.add_argument("--user")
    ap.add_argument("--split")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--phases", type=int, help="stop after this many tables")
    args = ap.parse_args()
    kname = namer(symbols(args.kernel), "k:")
    kmode = namer(symbols(args.kmode), "p:") if args.kmode else (lambda pc: "p:" + hex(pc))
    user = namer(symbols(args.user), "u:") if args.user else (lambda pc: "u:" + hex(pc))
    split_pc = None
    if args.split and args.kmode:
        addrs, names = symbols(args.kmode)
        split_pc = next(a for a, n in zip(addrs, names) if args.split in n)

    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "log")
        os.mkfifo(fifo)
        command = QEMU + ["-kernel", args.kernel, "-append", args.boot,
                          "-d", "in_asm,exec,nochain", "-D", fifo]
        if args.disk:
            command += ["-drive", f"file={args.disk},format=raw,if=ide,index=0,snapshot=on"]
        qemu = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A block's size comes from its in_asm listing, printed when it is
        # translated, just before its first execution; later executions are
        # known by the translation's host address (a pc may be translated
        # more than once, e.g. ended early at an I/O instruction under icount).
        sizes = {}
        phases = [collections.Counter()]
        counts = phases[0]
        # [cs_base/pc/flags/cflags]: the mode is in flags (hflags), not cflags.
        trace = re.compile(r"Trace \d+: (0x[0-9a-f]+) \[[0-9a-f]+/([0-9a-f]+)/([0-9a-f]+)/[0-9a-f]+\]")
        names = {}
        with open(fifo) as log:
            listing, pending = 0, None
            for line in log:
                if line.startswith("Trace"):
                    host, pc, flags = trace.match(line).groups()
                    pc = int(pc, 16)
                    if pending is not None and pending[0] == pc:
                        sizes[host] = pending[1]
                        pending = None
                    mode = int(flags, 16) & 3  # hflags' KSU bits: 0 kernel mode
                    if pc == split_pc and mode == 0:
                        if args.phases and len(phases) == args.phases:
                            break
                        counts = collections.Counter()
                        phases.append(counts)
                    name = names.get((pc, mode))
                    if name is None:
                        if pc >= 0x80000000:
                            name = kname(pc)
                        else:
                            name = kmode(pc) if mode == 0 else user(pc)
                        names[(pc, mode)] = name
                    counts[name] += sizes.get(host, 1)
                elif line.startswith("0x"):
                    if listing == 0:
                        first = int(line.split(":", 1)[0], 16)
                    listing += 1
                elif listing:
                    pending = (first, listing)
                    listing = 0
        qemu.kill()
        qemu.wait()
    for i, counts in enumerate(phases):
        total = sum(counts.values())
        print(f"== phase {i}: {total} instructions")
        for name, n in counts.most_common(args.top):
            print(f"{n:12d} {100 * n / max(total, 1):5.1f}%  {name}")


if __name__ == "__main__":
    main()
