#!/usr/bin/env python3
"""The everyday programs on a file larger than the file server's cache.

Makes a disk image holding the board's programs (build/disk-root) and /big,
a file of numbered lines made here with a line near its end that no other
line matches, then types at the shell on the board: `cat /big | wc`, `cp /big
/copy`, `grep` for the line near the end, `head`, `wc /copy`, and `halt`
(which syncs the disk). Then the image's /copy must be /big byte for byte,
and the disk check clean.
"""
import argparse
import shutil
import subprocess
import sys
from pathlib import Path

LINE = 64  # bytes per line, the LF included


def big_file(size):
    """The lines of /big, `size` bytes (the last line may be cut short)."""
    lines = size // LINE + 1
    needle = lines - 3
    out = bytearray()
    for i in range(lines):
        word = "needle-near-the-end" if i == needle else "filler"
        text = f"line {i:09d} {word} ".ljust(LINE - 1, "x") + "\n"
        out += text.encode()
    return bytes(out[:size]), needle


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--kernel", required=True)
    p.add_argument("--disktool", required=True)
    p.add_argument("--root", required=True, help="the programs' tree (build/disk-root)")
    p.add_argument("--harness", required=True, help="tools/machine_test.py")
    p.add_argument("--work", required=True)
    p.add_argument("--big-kib", type=int, default=3584)
    p.add_argument("--image-mib", type=int, default=32)
    p.add_argument("--timeout", type=int, default=240)
    args = p.parse_args()

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    root = work / "root"
    shutil.copytree(args.root, root)
    data, needle = big_file(args.big_kib * 1024 + 13)
    (root / "big").write_bytes(data)
    image = work / "disk.img"
    subprocess.run([args.disktool, "create", str(image), str(args.image_mib), str(root)],
                   check=True, stdout=subprocess.DEVNULL)

    lines = data.count(b"\n")
    words = len(data.split())
    prompt = r"\$ $"
    typed = [
        "cat /big | wc", "cp /big /copy && echo copied", "grep needle /big",
        "head -n 2 /big", "wc /copy", "halt",
    ]
    command = [sys.executable, args.harness, "--name", "board_bigfile", "--kernel", args.kernel,
               "--drive", str(image), "--timeout", str(args.timeout),
               "--log", str(work / "console.log"), "--append", "reset:init", "--expect-exit",
               "--reject", "panic|out of memory|FAIL"]
    for t in typed:
        command += ["--type-after", prompt, t + "\r"]
    command += [
        "--expect", rf"^{lines} {words} {len(data)}\r$",
        "--expect", r"^copied\r$",
        "--expect", rf"^line {needle:09d} needle-near-the-end x+\r$",
        "--expect", r"^line 000000001 filler x+\r$",
        "--expect", rf"^{lines} {words} {len(data)} /copy\r$",
        "--expect", r"^halting\r$",
    ]
    if subprocess.run(command).returncode != 0:
        print(f"FAIL: the shell session (console log: {work / 'console.log'})")
        return 1
    copy = subprocess.run([args.disktool, "get", str(image), "/copy"], stdout=subprocess.PIPE)
    if copy.returncode != 0 or copy.stdout != data:
        print(f"FAIL: /copy on the disk is not /big ({len(copy.stdout)} bytes of {len(data)})")
        return 1
    print("ok - /copy on the disk is /big")
    check = subprocess.run([args.disktool, "check", str(image)], stdout=subprocess.PIPE, text=True)
    if check.returncode != 0:
        print(f"FAIL: the disk check found faults:\n{check.stdout}")
        return 1
    print("ok - disk check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
