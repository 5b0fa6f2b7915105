#!/usr/bin/env python3
"""The file server on QEMU's Malta board, on a copy of build/disk.img.

persistence: boots `fstest fs` (files written, read back, mapped, resized,
  removed, synced; /persist left behind), then `fstest_again fs` on the same
  disk (/persist intact), then checks the image with the disk tool.
power-cut: boots `fswriter fs` and kills QEMU at seeded pseudo-random
  moments; after each cut it boots the server alone on the same disk (the log
  is replayed at mount), checks the image, and compares every file with what
  the last "synced <i>" line promised. Prints how many cuts it made.
restart: boots `fswriter` beside `fskiller`, a program in kernel mode that
  ends the file server three times while the writer runs; the kernel starts
  the server again each time, it mounts (replaying the log) and serves, and the
  writer goes on. Then the plug is pulled, and the image is checked as after a
  power cut: sound, and every synced file intact.

Each program is named first on the boot command line and the server (--server)
after it, so the server lands in slot 1 of the environment table. A kernel that
starts the server in slot 1 by itself takes --server "".
"""
import argparse
import random
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

QEMU = ["qemu-system-mipsel", "-M", "malta", "-m", "128M", "-nic", "none", "-vga", "none",
        "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot"]


def sparse_copy(source, target):
    """The image is mostly holes: the copy keeps them so."""
    subprocess.run(["cp", "--sparse=always", str(source), str(target)], check=True)


def qemu_command(kernel, image, command_line):
    return QEMU + ["-kernel", kernel, "-append", command_line,
                   "-drive", f"file={image},format=raw,if=ide,index=0"]


def boot(kernel, image, command_line, log, timeout=60):
    """Boots until the board halts; returns the console output."""
    run = subprocess.run(qemu_command(kernel, image, command_line), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=timeout)
    out = run.stdout.decode(errors="replace")
    log.write_text(out)
    return out


def disk_check(disktool, image):
    run = subprocess.run([disktool, "check", image], stdout=subprocess.PIPE, text=True)
    return run.returncode, run.stdout


def fail(message, log=None):
    print(f"FAIL: {message}" + (f" (console log: {log})" if log else ""))
    sys.exit(1)


def persistence(args, work):
    image = work / "persistence.img"
    sparse_copy(args.image, image)
    for program in ("fstest", "fstest_again"):
        log = work / f"{program}.log"
        out = boot(args.kernel, image, f"{program} {args.server}", log)
        if f"{program}: all passed" not in out or "FAIL" in out or "panic" in out:
            fail(f"{program} did not pass:\n{out}", log)
        print(f"ok - {program}")
    code, report = disk_check(args.disktool, image)
    if code != 0:
        fail(f"the disk check found faults:\n{report}")
    print("ok - disk check after two boots")


def writer_size(i):
    return (i * 7919) % 40000 + 1


def writer_bytes(i):
    size = writer_size(i)
    return bytes(((k * 13 + i * 101 + (k >> 9)) & 0xFF) for k in range(size))


def run_until(kernel, image, command_line, seconds):
    """Boots, pulls the plug after `seconds`; returns the console output."""
    proc = subprocess.Popen(qemu_command(kernel, image, command_line), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: proc.stdout.read(1), b"")))
    reader.start()
    time.sleep(seconds)
    proc.kill()  # SIGKILL: no chance to write anything more
    proc.wait()
    reader.join()
    return b"".join(chunks).decode(errors="replace")


def synced_lines(out):
    """The iterations the writer reported synced, from whole lines only: a cut
    may fall inside the last one."""
    return [int(line.split()[1]) for line in out.split("\n")[:-1]
            if line.startswith("synced ") and line.split()[1].isdigit()]


def check_synced_files(args, image, synced, known, when):
    """Each of /w0../w4 holds what the last synced iteration of it wrote (or,
    for the iteration after the last synced one, what it may have committed);
    a file this run never reached keeps what `known` saw in it. Updates known."""
    last = synced[-1] if synced else -1
    for k in range(5):
        done = [i for i in synced if i % 5 == k]
        allowed = [writer_bytes(done[-1])] if done else [known[k]]
        if (last + 1) % 5 == k:
            allowed.append(writer_bytes(last + 1))  # its close may have committed it
        got = subprocess.run([args.disktool, "get", image, f"/w{k}"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        content = got.stdout if got.returncode == 0 else None
        if content not in allowed:
            fail(f"{when}: /w{k} is not what iteration "
                 f"{done[-1] if done else 'none'} (or {last + 1}) wrote")
        known[k] = content


def power_cut(args, work):
    rng = random.Random(args.seed)
    image = work / "power-cut.img"
    sparse_copy(args.image, image)
    total_synced = 0
    known = [None] * 5  # what each file held at the last check (None: absent)
    for cut in range(args.cuts):
        moment = rng.uniform(0.2, 2.0)
        out = run_until(args.kernel, image, f"fswriter {args.server}", moment)
        (work / f"cut{cut}.log").write_text(out)
        if "failed" in out:
            fail(f"cut {cut}: the writer failed", work / f"cut{cut}.log")
        synced = synced_lines(out)
        log = work / f"cut{cut}-recovery.log"
        # Only the mount matters here; with no server words, any short program.
        out = boot(args.kernel, image, args.server or "fstest_again", log)
        if "fs: file system mounted" not in out:
            fail(f"cut {cut} after {moment:.2f} s: the server did not mount", log)
        code, report = disk_check(args.disktool, image)
        if code != 0:
            fail(f"cut {cut} after {moment:.2f} s: the disk check found faults:\n{report}")
        check_synced_files(args, image, synced, known, f"cut {cut} after {moment:.2f} s")
        total_synced += len(synced)
    print(f"ok - {args.cuts} power cuts (seed {args.seed}), {total_synced} syncs seen, "
          "every image sound and every synced file intact")


RESTART_ROUNDS = 3       # fskiller's rounds
SYNCS_AFTER_RESTARTS = 5  # iterations the writer must finish after the last one


def run_until_pattern(kernel, image, command_line, done, deadline):
    """Boots, pulls the plug once done(output) holds or the deadline passes;
    returns the console output."""
    proc = subprocess.Popen(qemu_command(kernel, image, command_line), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: proc.stdout.read(1), b"")))
    reader.start()
    end = time.monotonic() + deadline
    while time.monotonic() < end and proc.poll() is None:
        if done(b"".join(chunks).decode(errors="replace")):
            break
        time.sleep(0.1)
    proc.kill()
    proc.wait()
    reader.join()
    return b"".join(chunks).decode(errors="replace")


def restart(args, work):
    image = work / "restart.img"
    sparse_copy(args.image, image)
    log = work / "restart.log"

    def finished(out):
        if "fskiller: done" not in out:
            return False
        return len(synced_lines(out.split("fskiller: done", 1)[1])) >= SYNCS_AFTER_RESTARTS

    out = run_until_pattern(args.kernel, image, f"fswriter kernel:fskiller {args.server}",
                            finished, deadline=120)
    log.write_text(out)
    for bad in ("FAIL", "failed", "panic"):
        if bad in out:
            fail(f"'{bad}' on the console", log)
    if not finished(out):
        fail("the writer did not go on through every restart of the server", log)
    mounts = out.count("fs: file system mounted")
    if mounts != RESTART_ROUNDS + 1:
        fail(f"the server mounted {mounts} times, not {RESTART_ROUNDS + 1}", log)
    print(f"ok - the server ended {RESTART_ROUNDS} times, started again and mounted each time; "
          "the writer went on")
    recovery = work / "restart-recovery.log"
    out = boot(args.kernel, image, args.server or "fstest_again", recovery)
    if "fs: file system mounted" not in out:
        fail("the server did not mount after the run", recovery)
    code, report = disk_check(args.disktool, image)
    if code != 0:
        fail(f"the disk check found faults:\n{report}")
    check_synced_files(args, image, synced_lines(log.read_text()), [None] * 5, "after the restarts")
    print("ok - the image is sound and every synced file intact")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["persistence", "power-cut", "restart"])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--image", required=True, help="the disk image to start from (copied)")
    parser.add_argument("--disktool", required=True)
    parser.add_argument("--work", required=True, help="directory for images and logs")
    parser.add_argument("--server", default="fs", help="words that start the file server")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cuts", type=int, default=12)
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    print(f"seed {args.seed}" if args.mode == "power-cut" else "persistence")
    {"persistence": persistence, "power-cut": power_cut, "restart": restart}[args.mode](args, work)


if __name__ == "__main__":
    main()
