#!/usr/bin/env python3
"""The programs of the disk on sim: each run under qemu-mipsel in a directory of fixture files;
and the shell running scripts that start them.

    programs_test.py PROGRAM_DIR SHELL

Checks what each writes to descriptor 1, its error lines (the debug output, descriptor 2 on
sim) and its exit code.
"""

import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # before the import below: no cache in the source tree
from sim_programs import ProgramTest  # noqa: E402
SHELL = Path()

FILES = {
    "three": b"one two\nthree\n\nfour five six\n",
    "no-newline": b"alpha\nbeta",
    "empty": b"",
    "long": b"".join(b"line %d\n" % i for i in range(1, 21)),
    "wide": b"x" * 3000 + b"needle\nshort\n",
}


class Programs(ProgramTest):
    files = FILES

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

    def path(self, name: str) -> Path:
        return self.root / name

    def test_ls_lists_a_directory_and_shows_a_file_itself(self):
        self.path("sub").mkdir()
        self.path("sub/inner").write_bytes(b"12345")
        out, _, code = self.run_program("ls")
        self.assertEqual(code, 0)
        self.assertEqual(sorted(out.decode().splitlines()), sorted([*FILES, "sub"]))
        self.check([
            (["ls", "-l", "sub"], b"", b"-        5 inner\n", 0),
            (["ls", "-l", "three"], b"", b"-       29 three\n", 0),
            (["ls", "sub", "empty"], b"", b"sub:\ninner\nempty:\nempty\n", 0),
        ])
        out, _, code = self.run_program("ls", "-l")
        self.assertRegex(out.decode(), r"(?m)^d +[0-9]+ sub$")

    def test_mkdir_touch_and_rm_change_the_tree(self):
        self.check([
            (["mkdir", "a", "a/b"], b"", b"", 0),
            (["touch", "a/b/new", "three"], b"", b"", 0),
        ])
        self.assertEqual(self.path("a/b/new").read_bytes(), b"")
        self.assertEqual(self.path("three").read_bytes(), FILES["three"])  # left as it was
        self.check([(["rm", "a"], b"", b"", 1)])
        self.assertTrue(self.path("a/b/new").exists())
        self.check([(["rm", "-r", "a", "empty"], b"", b"", 0)])
        self.assertFalse(self.path("a").exists())
        self.assertFalse(self.path("empty").exists())

    def test_cp_and_mv_copy_into_a_file_or_a_directory(self):
        self.path("d").mkdir()
        self.check([
            (["cp", "three", "copy"], b"", b"", 0),
            (["cp", "wide", "d"], b"", b"", 0),
            (["mv", "long", "d/moved"], b"", b"", 0),
            (["mv", "no-newline", "no-newline"], b"", b"", 0),
        ])
        self.assertEqual(self.path("copy").read_bytes(), FILES["three"])
        self.assertEqual(self.path("d/wide").read_bytes(), FILES["wide"])
        self.assertEqual(self.path("d/moved").read_bytes(), FILES["long"])
        self.assertFalse(self.path("long").exists())
        self.assertEqual(self.path("no-newline").read_bytes(), FILES["no-newline"])

    def test_mv_moves_directories_and_replaces_files(self):
        self.path("d/inner").mkdir(parents=True)
        self.path("d/inner/f").write_bytes(b"deep")
        self.path("e").mkdir()
        self.check([
            (["mv", "d", "e"], b"", b"", 0),  # into the directory e
            (["mv", "e/d", "moved"], b"", b"", 0),
            (["mv", "three", "wide"], b"", b"", 0),  # replaces it
            (["mv", "moved/inner/", "e"], b"", b"", 0),  # the slash names the same directory
        ])
        self.assertEqual(self.path("e/inner/f").read_bytes(), b"deep")
        self.assertFalse(self.path("d").exists() or self.path("e/d").exists())
        self.assertEqual(self.path("wide").read_bytes(), FILES["three"])
        self.assertFalse(self.path("three").exists())

    def test_file_programs_name_what_failed(self):
        self.path("d").mkdir()
        for argv, named, code in [(["ls", "missing"], "missing", 1),
                                  (["mkdir", "missing/d"], "missing/d", 1),
                                  (["mkdir", "three"], "three", 1),
                                  (["touch", "missing/f"], "missing/f", 1),
                                  (["rm", "missing"], "missing", 1),
                                  (["rm", "d"], "d", 1),
                                  (["cp", "missing", "x"], "missing", 1),
                                  (["cp", "three", "missing/x"], "missing/x", 1),
                                  (["cp", "d", "x"], "d", 1),
                                  (["mv", "three", "missing/x"], "missing/x", 1),
                                  (["mv", "missing", "x"], "missing", 1),
                                  (["mv", "d", "d"], "d", 1),
                                  (["cp", "three"], None, 2),
                                  (["rm", "-r"], None, 2)]:
            with self.subTest(" ".join(argv)):
                _, errors, got_code = self.run_program(*argv)
                self.assertEqual(got_code, code)
                if named is not None:
                    self.assertRegex(errors, rf"^{argv[0]}: {named}: [a-z ]+\n$")
        self.assertEqual(self.path("three").read_bytes(), FILES["three"])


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


class Scripts(ProgramTest):
    """sh FILE [ARGS] on sim, the shell's root in a directory of fixture files. The sim shell
    starts no programs under qemu-mipsel: its own echo, cat, true and false stand in."""

    files = FILES

    def run_script(self, text: str, *args: str):
        (self.root / "script").write_text(text)
        result = subprocess.run(["qemu-mipsel", str(SHELL), str(self.root), "/script", *args],
                                capture_output=True, timeout=60)
        return result.stdout.decode(), result.stderr.decode(), result.returncode

    def test_scripts_run_programs_with_their_arguments_and_end_with_a_status(self):
        cases = [
            # The arguments, counted and shifted through a for loop.
            ("echo $0 $#\nfor a in $1 \"$2\"; do echo [$a]; done\necho [$3]\n", ["x", "y z"],
             "/script 2\n[x]\n[y z]\n[]\n", 0),
            # Conditions and loops over the files, their output in pipes.
            ("if cat three > copy; then echo copied; fi\n"
             "for f in e* n*; do\n  echo $f:\n  cat $f\ndone\n"
             "while false; do echo never; done\n", [],
             "copied\nempty:\nno-newline:\nalpha\nbeta", 0),
            # The status: exit N, or the last command's.
            ("echo before\nexit 7\necho after\n", [], "before\n", 7),
            ("true\nfalse\n", [], "", 1),
            ("cat missing\n", [], "", 1),
            # A script started from a script, with its own arguments.
            ("echo 'echo inner $1' > inner\nsh inner arg\necho outer $1\n", ["mine"],
             "inner arg\nouter mine\n", 0),
        ]
        for text, args, out, code in cases:
            with self.subTest(text):
                got_out, errors, got_code = self.run_script(text, *args)
                self.assertEqual(got_out, out, errors)
                self.assertEqual(got_code, code, errors)

    def test_errors_name_the_line_and_nothing_after_runs(self):
        cases = [
            ("echo one\nfi\necho two\n", "one\n", "sh: line 2: unmatched 'fi'\n"),
            ("echo one\nif true\nthen\n", "one\n", "sh: line 2: unmatched 'if'\n"),
            ("if true\nthen echo a\nthen echo b\nfi\n", "",
             "sh: line 3: syntax error near 'then'\n"),
        ]
        for text, out, error in cases:
            with self.subTest(text):
                got_out, errors, got_code = self.run_script(text)
                self.assertEqual(got_out, out)
                self.assertEqual(errors, error)
                self.assertEqual(got_code, 2)

    def test_a_missing_script_is_named(self):
        result = subprocess.run(["qemu-mipsel", str(SHELL), str(self.root), "/none"],
                                capture_output=True, timeout=60)
        self.assertEqual(result.stderr.decode(), "sh: /none: no such file or directory\n")
        self.assertEqual(result.returncode, 127)


if __name__ == "__main__":
    ProgramTest.programs = Path(sys.argv[1]).resolve()
    SHELL = Path(sys.argv[2]).resolve()
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
