#!/usr/bin/env python3
"""The disk tool on the host: images it makes read back and check clean;
deliberately damaged ones are reported, fault by fault, with exit status 1.
    disktool_test.py DISKTOOL WORK_DIR
"""
import os
import random
import shutil
import struct
import subprocess
import sys
from pathlib import Path

BLOCK = 4096
ENTRY = 256
ROOT_OFFSET = 256

disktool, work = sys.argv[1], Path(sys.argv[2])
failures = []


def check(what, ok, detail=""):
    print(("ok - " if ok else "FAIL - ") + what + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(what)


def tool(*args):
    return subprocess.run([disktool, *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


# --- a tree with the shapes that matter ---
shutil.rmtree(work, ignore_errors=True)
tree = work / "tree"
rng = random.Random(5)
files = {
    "empty": b"",
    "a/b/c/deep": b"nested three deep\n",
    "n" * 127: b"the longest name",
    # Past the indirect block: into the double-indirect block's first two.
    "big": rng.randbytes(6 * 1024 * 1024 + 5),
    "bin/prog": bytes(rng.getrandbits(8) for _ in range(10000)),
}
for name, data in files.items():
    (tree / name).parent.mkdir(parents=True, exist_ok=True)
    (tree / name).write_bytes(data)
(tree / "a" / "emptydir").mkdir()

image = work / "disk.img"
made = tool("create", image, 24, tree)
check("create from a tree", made.returncode == 0, made.stderr.decode())
listing = tool("list", image).stdout.decode()
for name, data in files.items():
    check(f"list shows /{name[:20]} with its size", f"{len(data):8d} /{name}\n" in listing, listing)
check("list shows directories", "d        0 /a/emptydir\n" in listing, listing)
for name, data in files.items():
    got = tool("get", image, "/" + name)
    check(f"get /{name[:20]} gives its bytes", got.returncode == 0 and got.stdout == data)
clean = tool("check", image)
check("check of a made image", clean.returncode == 0 and b": 0 faults" in clean.stdout,
      clean.stdout.decode())
missing = tool("get", image, "/a/none")
check("get of a missing file fails", missing.returncode == 1 and b"no such file" in missing.stderr)

# --- what create refuses ---
for what, name, size in [("a file past 1 GiB", "huge", 1024 * 1024 * 1024 + 1),
                         ("a name of 128 bytes", "m" * 128, 1)]:
    bad = work / "bad-tree"
    shutil.rmtree(bad, ignore_errors=True)
    bad.mkdir()
    with open(bad / name, "wb") as f:
        f.truncate(size)  # sparse: the tool refuses it by its size
    r = tool("create", work / "bad.img", 16, bad)
    check(f"create refuses {what}", r.returncode == 1, r.stderr.decode())


# --- damage, on copies ---
def layout(data):
    fields = struct.unpack_from("<8I", data, 0)
    return dict(zip(["magic", "version", "blocks", "log_start", "log_blocks", "bitmap_start",
                     "bitmap_blocks", "data_start"], fields))


def entry_offset(data, dir_block, name):
    """Byte offset of `name`'s entry in a directory's first block."""
    for k in range(BLOCK // ENTRY):
        off = dir_block * BLOCK + k * ENTRY
        if data[off:off + 128].split(b"\0")[0] == name.encode():
            return off
    raise KeyError(name)


def direct(data, entry_off, i):
    return struct.unpack_from("<I", data, entry_off + 136 + 4 * i)[0]


def set_direct(data, entry_off, i, value):
    struct.pack_into("<I", data, entry_off + 136 + 4 * i, value)


def root_block(data):
    return direct(data, ROOT_OFFSET, 0)


def bad_magic(d):
    d[0] ^= 0xFF


def block_out_of_range(d):
    e = entry_offset(d, root_block(d), "empty")
    struct.pack_into("<I", d, e + 128, 10)  # size: one block
    set_direct(d, e, 0, layout(d)["blocks"] + 5)


def directory_loop(d):
    a = entry_offset(d, root_block(d), "a")
    set_direct(d, a, 0, root_block(d))  # /a's block is the root's


def used_block_freed(d):
    lay = layout(d)
    b = direct(d, entry_offset(d, root_block(d), "big"), 3)
    d[lay["bitmap_start"] * BLOCK + b // 8] &= ~(1 << (b % 8)) & 0xFF


def two_faults(d):
    block_out_of_range(d)
    used_block_freed(d)


damages = [
    ("bad magic", bad_magic, ["bad magic"]),
    ("a block number out of range", block_out_of_range, ["outside the data area"]),
    ("a directory loop", directory_loop, ["already used"]),
    ("a used block free in the bitmap", used_block_freed, ["free in the bitmap"]),
    ("two faults at once", two_faults, ["outside the data area", "free in the bitmap"]),
]
original = image.read_bytes()
for what, damage, findings in damages:
    data = bytearray(original)
    damage(data)
    broken = work / "broken.img"
    broken.write_bytes(data)
    r = tool("check", broken)
    out = r.stdout.decode()
    check(f"check finds {what}", r.returncode == 1 and all(f in out for f in findings), out)
    for command in (["list", broken], ["get", broken, "/a/b/c/deep"]):
        r = tool(*command)
        check(f"{command[0]} survives {what}", r.returncode in (0, 1), f"status {r.returncode}")

# --- versions: 1 still reads (and checks clean), others are refused ---
def set_version(d, v):
    struct.pack_into("<I", d, 4, v)


old_tree = work / "old-tree"
shutil.rmtree(old_tree, ignore_errors=True)
(old_tree / "d").mkdir(parents=True)
(old_tree / "d" / "f").write_bytes(files["bin/prog"])
made = tool("create", work / "old.img", 4, old_tree)
check("create a small image", made.returncode == 0, made.stderr.decode())
data = bytearray((work / "old.img").read_bytes())
set_version(data, 1)  # what version 1 made of the same tree: no entry uses the new word
(work / "old.img").write_bytes(data)
r = tool("check", work / "old.img")
check("check passes a version-1 image", r.returncode == 0, r.stdout.decode())
r = tool("get", work / "old.img", "/d/f")
check("get reads a version-1 image", r.returncode == 0 and r.stdout == files["bin/prog"])
for v in (0, 3):
    set_version(data, v)
    (work / "bad-version.img").write_bytes(data)
    r = tool("check", work / "bad-version.img")
    check(f"check refuses version {v}", r.returncode == 1 and b"format version" in r.stdout,
          r.stdout.decode())
    r = tool("list", work / "bad-version.img")
    check(f"list of version {v} says why", r.returncode == 1 and
          b"disk version not supported" in r.stderr, r.stderr.decode())

half = work / "half.img"
half.write_bytes(original[:len(original) // 2])
r = tool("check", half)
check("check finds a cut-short image", r.returncode == 1 and b"geometry" in r.stdout,
      r.stdout.decode())

sys.exit(1 if failures else 0)
