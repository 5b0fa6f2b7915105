#!/usr/bin/env python3
"""The file server under pressure on QEMU's Malta board, on a copy of build/disk.img.

served: boots fsvictim beside three fsdeaf (they send and never receive), an
  fshog (as many open files and mapped blocks as it is allowed) and three
  fsflood (opens and closes, forever). The victim must finish every round with
  no error, and no gap between two of its lines may pass --bound seconds
  (host time, taken as each line arrives). Prints the longest gap and the
  victim's time against a run alone.
durable: boots fsdurable, which removes a file, makes a directory, creates a
  file and shrinks another without any close or sync after; --wait seconds
  after it says so the plug is pulled. The server alone then mounts the
  image, which must hold every change and pass the disk check.
"""
import argparse
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from board_fs_test import boot, disk_check, fail, qemu_command  # noqa: E402


def run_lines(kernel, image, command_line, done, deadline, after=0.0):
    """Boots; collects (host time, line) pairs until done(lines) or the
    deadline, then, `after` seconds later, pulls the plug. Returns the pairs
    and the whole output."""
    proc = subprocess.Popen(qemu_command(kernel, image, command_line), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    lines = []
    finished = threading.Event()

    def read():
        for raw in iter(proc.stdout.readline, b""):
            lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\r\n")))
            if done([text for _, text in lines]):
                finished.set()
        finished.set()

    reader = threading.Thread(target=read)
    reader.start()
    if finished.wait(deadline):
        time.sleep(after)
    proc.kill()  # SIGKILL: no chance to write anything more
    proc.wait()
    reader.join()
    return lines, "\n".join(text for _, text in lines)


def victim_run(args, image, words, log):
    lines, out = run_lines(args.kernel, image, words,
                           lambda ls: any(l.startswith("fsvictim: all") or "FAIL" in l
                                          for l in ls), deadline=180)
    log.write_text(out)
    for bad in ("FAIL", "panic"):
        if bad in out:
            fail(f"'{bad}' on the console", log)
    rounds = [t for t, text in lines if text.startswith("fsvictim: round ")
              or text.startswith("fsvictim: all")]
    if not any(text.startswith("fsvictim: all") for _, text in lines):
        fail("the victim did not finish", log)
    gaps = [b - a for a, b in zip(rounds, rounds[1:])]
    return max(gaps), rounds[-1] - rounds[0], out


def served(args, work):
    image = work / "served.img"
    shutil.copyfile(args.image, image)
    alone_gap, alone_time, _ = victim_run(args, image, f"fsvictim {args.server}",
                                          work / "alone.log")
    shutil.copyfile(args.image, image)
    words = ("fsvictim fsdeaf fsdeaf fsdeaf fshog fsflood fsflood fsflood " + args.server)
    gap, total, out = victim_run(args, image, words.strip(), work / "pressed.log")
    if "fshog:" not in out:
        fail("the hog did not report its limits", work / "pressed.log")
    hog = next(l for l in out.split("\n") if l.startswith("fshog:"))
    floods = out.count("fsflood: ")
    print(f"victim alone: {alone_time:.2f} s, longest gap {alone_gap:.3f} s")
    print(f"victim beside 3 deaf, a hog and 3 flooders: {total:.2f} s, "
          f"longest gap {gap:.3f} s (bound {args.bound} s); {floods} flood reports")
    print(hog)
    if gap > args.bound:
        fail(f"the victim waited {gap:.3f} s between two rounds, past {args.bound} s",
             work / "pressed.log")
    print("ok - the victim was served throughout, with no error")


def durable(args, work):
    image = work / "durable.img"
    shutil.copyfile(args.image, image)
    log = work / "durable.log"
    _, out = run_lines(args.kernel, image, f"fsdurable {args.server}".strip(),
                       lambda ls: any("fsdurable: changed" in l or "FAIL" in l for l in ls),
                       deadline=60, after=args.wait)
    log.write_text(out)
    if "fsdurable: changed" not in out or "FAIL" in out:
        fail("fsdurable did not make its changes", log)
    recovery = work / "durable-recovery.log"
    out = boot(args.kernel, image, args.server or "fstest_again", recovery)
    if "fs: file system mounted" not in out:
        fail("the server did not mount after the cut", recovery)
    code, report = disk_check(args.disktool, image)
    if code != 0:
        fail(f"the disk check found faults:\n{report}")
    listing = subprocess.run([args.disktool, "list", str(image)], stdout=subprocess.PIPE,
                             text=True).stdout.split("\n")
    names = {line.split()[-1]: line.split()[0] for line in listing if line.strip()}
    sizes = {line.split()[-1]: line.split()[1] for line in listing if line.strip()}
    for path, want, what in (("/dx", None, "the removed file is back"),
                             ("/dd", "d", "the directory is missing"),
                             ("/dt", "-", "the created file is missing")):
        if names.get(path) != want:
            fail(f"{what} after a cut {args.wait} s later", recovery)
    if sizes.get("/dsz") != "10":
        fail(f"/dsz is {sizes.get('/dsz')} bytes, not 10, after a cut {args.wait} s later")
    print(f"ok - a remove, a mkdir, a create and a size change were on the disk "
          f"{args.wait} s later; the image is sound")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["served", "durable"])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--image", required=True, help="the disk image to start from (copied)")
    parser.add_argument("--disktool", required=True)
    parser.add_argument("--work", required=True, help="directory for images and logs")
    parser.add_argument("--server", default="", help="words that start the file server")
    parser.add_argument("--bound", type=float, default=2.0,
                        help="the longest the victim may wait between two rounds, in s")
    parser.add_argument("--wait", type=float, default=1.5,
                        help="seconds from the changes to the cut")
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    {"served": served, "durable": durable}[args.mode](args, work)


if __name__ == "__main__":
    main()
