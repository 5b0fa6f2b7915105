#!/usr/bin/env python3
"""The programs of the disk on sim: each run under qemu-mipsel in a directory of fixture files.

    programs_test.py PROGRAM_DIR

Checks what each writes to descriptor 1, its error lines (the debug output, descriptor 2 on
sim) and its exit code.
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
PROGRAMS = Path()

FILES = {
    "three": b"one two\nthree\n\nfour five six\n",
    "no-newline": b"alpha\nbeta",
    "empty": b"",
    "long": b"".join(b"line %d\n" % i for i in range(1, 21)),
    "wide": b"x" * 3000 + b"needle\nshort\n",
}


class Programs(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        for name, data in FILES.items():
            (Path(self.directory.name) / name).write_bytes(data)

    def tearDown(self):
        self.directory.cleanup()

    def run_program(self, *argv: str, stdin: bytes = b""):
        result = subprocess.run(["qemu-mipsel", str(PROGRAMS / argv[0]), *argv[1:]],
                                input=stdin, capture_output=True, cwd=self.directory.name,
                                timeout=60)
        return result.stdout, result.stderr.decode(), result.returncode

    def check(self, cases):
        for argv, stdin, out, code in cases:
            with self.subTest(" ".join(argv)):
                got_out, errors, got_code = self.run_program(*argv, stdin=stdin)
                self.assertEqual(got_out, out)
                self.assertEqual(got_code, code, errors)

    def test_echo(self):
        self.check([
            (["echo"], b"", b"\n", 0),
            (["echo", "a", "b c", ""], b"", b"a b c \n", 0),
        ])

    def test_cat(self):
        self.check([
            (["cat", "three", "no-newline"], b"", FILES["three"] + FILES["no-newline"], 0),
            (["cat"], b"typed\n", b"typed\n", 0),
            (["cat", "empty", "-", "empty"], b"in", b"in", 0),
            (["cat", "wide"], b"", FILES["wide"], 0),
        ])

    def test_wc(self):
        self.check([
            (["wc", "three"], b"", b"4 6 29 three\n", 0),
            (["wc", "no-newline", "empty"], b"", b"1 2 10 no-newline\n0 0 0 empty\n1 2 10 total\n",
             0),
            (["wc"], b" a  b\tc\n", b"1 3 8\n", 0),
        ])

    def test_head(self):
        first_ten = b"".join(b"line %d\n" % i for i in range(1, 11))
        self.check([
            (["head", "long"], b"", first_ten, 0),
            (["head", "-n", "2", "three"], b"", b"one two\nthree\n", 0),
            (["head", "-n", "0", "three"], b"", b"", 0),
            (["head", "-n", "5", "no-newline"], b"", b"alpha\nbeta", 0),
            (["head", "-n", "1", "three", "no-newline"], b"",
             b"==> three <==\none two\n\n==> no-newline <==\nalpha\n", 0),
            (["head", "-n", "1"], b"a\nb\n", b"a\n", 0),
            (["head", "-n", "many", "three"], b"", b"", 2),
        ])

    def test_grep_takes_fixed_strings(self):
        self.check([
            (["grep", "o", "three"], b"", b"one two\nfour five six\n", 0),
            (["grep", "a.", "three"], b"", b"", 1),
            (["grep", "a", "three", "no-newline"], b"", b"no-newline:alpha\nno-newline:beta\n",
             0),
            # A line longer than 1024 bytes is taken in pieces of 1024.
            (["grep", "needle", "wide"], b"", FILES["wide"][2048:3007], 0),
            (["grep", "b"], b"abc\nxyz", b"abc\n", 0),
            (["grep"], b"", b"", 2),
        ])

    def test_a_missing_file_is_reported_by_name_and_the_others_still_run(self):
        for argv, out, code in [(["cat", "missing", "three"], FILES["three"], 1),
                                (["wc", "missing", "empty"], b"0 0 0 empty\n0 0 0 total\n", 1),
                                (["head", "missing"], b"", 1),
                                (["grep", "x", "missing", "three"], b"three:four five six\n", 2)]:
            with self.subTest(argv[0]):
                got_out, errors, got_code = self.run_program(*argv)
                self.assertEqual(got_out, out)
                self.assertEqual(got_code, code)
                self.assertRegex(errors, rf"^{argv[0]}: missing: [a-z ]+\n$")


if __name__ == "__main__":
    PROGRAMS = Path(sys.argv[1]).resolve()
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
