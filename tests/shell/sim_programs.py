"""What the sim tests of the disk's programs share: each test gets a directory of fixture files,
runs programs there under qemu-mipsel, and checks tables of cases against what they write to
descriptor 1 and their exit codes (their error lines, descriptor 2 on sim, come back too)."""

import subprocess
import tempfile
import unittest
from pathlib import Path


class ProgramTest(unittest.TestCase):
    """A test case over FILES, made afresh in a directory of their own for each test."""

    programs = Path()  # where the sim builds of the programs lie: set by the test's main
    files: dict[str, bytes] = {}

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = Path(self.directory.name)
        for name, data in self.files.items():
            (self.root / name).write_bytes(data)

    def tearDown(self):
        self.directory.cleanup()

    def run_program(self, *argv: str, stdin: bytes = b""):
        result = subprocess.run(["qemu-mipsel", str(self.programs / argv[0]), *argv[1:]],
                                input=stdin, capture_output=True, cwd=self.directory.name,
                                timeout=60)
        return result.stdout, result.stderr.decode(), result.returncode

    def check(self, cases):
        """Each case: argv, standard input, the expected descriptor 1 and exit code."""
        for argv, stdin, out, code in cases:
            with self.subTest(" ".join(argv)):
                got_out, errors, got_code = self.run_program(*argv, stdin=stdin)
                self.assertEqual(got_out, out)
                self.assertEqual(got_code, code, errors)
