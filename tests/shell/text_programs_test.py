#!/usr/bin/env python3
"""The text and file programs of the disk on sim (clear tee sort uniq seq more stat od), each
run under qemu-mipsel in a directory of fixture files.

    text_programs_test.py PROGRAM_DIR

Each case gives argv, standard input, the expected descriptor 1 and exit code; error lines
(descriptor 2 on sim) are checked by pattern where a case is about an error.
"""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # before the import below: no cache in the source tree
from sim_programs import ProgramTest  # noqa: E402

SORT_TEXT_MAX = 128 * 1024
SORT_LINES_MAX = 8192
UNIQ_LINE_LIMIT = 4096

FILES = {
    "words": b"pear\napple\nfig\napple\nbanana\n",
    "numbers": b"10\n-3\n2\nx\n 7\n2b\n2a\n-3\n",
    "no-newline": b"zeta\nalpha",
    "empty": b"",
    "runs": b"a\na\nb\na\na\na\nc\nc",
    "bytes": bytes(range(0, 20)) + b"\x7f\x80\xff AZ\\",
    "repeated": b"x" * 64 + b"yz",
    "odd": b"abc",
    "block-and-one": b"b" * 4097,
    "long-dups": b"q" * 3000 + b"\n" + b"q" * 3000 + b"\n" + b"q" * 2999 + b"r\n",
    "too-long-line": b"w" * (UNIQ_LINE_LIMIT + 1) + b"\n",
    "full": b"".join(b"%07d\n" % (SORT_LINES_MAX - i) for i in range(SORT_LINES_MAX)),
    "too-many-lines": b"\n" * (SORT_LINES_MAX + 1),
    "too-big": b"y" * (SORT_TEXT_MAX + 1),
    "just-fits": b"m" * (SORT_TEXT_MAX - 1) + b"\n",
}


def od_line(offset: int, fields: list[str]) -> bytes:
    return ("%07o" % offset + "".join(fields) + "\n").encode()


class TextPrograms(ProgramTest):
    files = FILES

    def check_errors(self, cases):
        """Cases of argv, expected descriptor 1, exit code and a pattern for the error lines."""
        for argv, out, code, pattern in cases:
            with self.subTest(" ".join(argv)):
                got_out, errors, got_code = self.run_program(*argv)
                self.assertEqual(got_out, out)
                self.assertEqual(got_code, code)
                self.assertRegex(errors, pattern)

    def test_sort(self):
        numbers_sorted = b"-3\n-3\nx\n2\n2a\n2b\n 7\n10\n"
        self.check([
            (["sort", "words"], b"", b"apple\napple\nbanana\nfig\npear\n", 0),
            (["sort", "-r", "words"], b"", b"pear\nfig\nbanana\napple\napple\n", 0),
            (["sort", "-u", "words"], b"", b"apple\nbanana\nfig\npear\n", 0),
            # Numbers with a sign and leading blanks; a line without a number is 0; equal
            # numbers in byte order.
            (["sort", "-n", "numbers"], b"", numbers_sorted, 0),
            (["sort", "-rn", "numbers"], b"", b"10\n 7\n2b\n2a\n2\nx\n-3\n-3\n", 0),
            # -nu: one line for each number, the first of its run in order.
            (["sort", "-n", "-u", "numbers"], b"", b"-3\nx\n2\n 7\n10\n", 0),
            # A last line without LF gets one, and files are one input.
            (["sort", "no-newline", "words"], b"",
             b"alpha\napple\napple\nbanana\nfig\npear\nzeta\n", 0),
            (["sort"], b"b\na\n", b"a\nb\n", 0),
            (["sort", "empty", "-", "empty"], b"2\n1", b"1\n2\n", 0),
            (["sort", "empty"], b"", b"", 0),
            (["sort", "full"], b"", b"".join(b"%07d\n" % (i + 1) for i in range(SORT_LINES_MAX)),
             0),
            (["sort", "just-fits"], b"", FILES["just-fits"], 0),
        ])

    def test_sort_refuses_input_past_its_bound(self):
        limit = rf"^sort: input too large: at most {SORT_TEXT_MAX} bytes and {SORT_LINES_MAX} lines\n$"
        self.check_errors([
            (["sort", "too-big"], b"", 1, limit),
            (["sort", "too-many-lines"], b"", 1, limit),
            # The LF a last line lacks does not fit either.
            (["sort", "just-fits", "odd"], b"", 1, limit),
            (["sort", "-k", "words"], b"", 2, r"^usage: sort .*at most"),
            (["sort", "missing", "words"], b"apple\napple\nbanana\nfig\npear\n", 1,
             r"^sort: missing: no such file or directory\n$"),
        ])

    def test_uniq(self):
        self.check([
            (["uniq", "runs"], b"", b"a\nb\na\nc", 0),
            (["uniq", "-c", "runs"], b"", b"      2 a\n      1 b\n      3 a\n      2 c", 0),
            (["uniq", "-c"], b"x\nx\n", b"      2 x\n", 0),
            (["uniq", "empty"], b"", b"", 0),
            # Lines longer than a read of one piece are compared whole.
            (["uniq", "-c", "long-dups"], b"",
             b"      2 " + b"q" * 3000 + b"\n      1 " + b"q" * 2999 + b"r\n", 0),
        ])
        self.check_errors([
            (["uniq", "too-long-line"], b"", 1,
             rf"^uniq: too-long-line: a line longer than {UNIQ_LINE_LIMIT} bytes\n$"),
            (["uniq", "missing"], b"", 1, r"^uniq: missing: no such file or directory\n$"),
            (["uniq", "a", "b"], b"", 2, r"^usage: uniq"),
        ])

    def test_seq(self):
        self.check([
            (["seq", "3"], b"", b"1\n2\n3\n", 0),
            (["seq", "2", "4"], b"", b"2\n3\n4\n", 0),
            (["seq", "5", "-2", "0"], b"", b"5\n3\n1\n", 0),
            (["seq", "-2", "0"], b"", b"-2\n-1\n0\n", 0),
            (["seq", "0"], b"", b"", 0),
            (["seq", "3", "1"], b"", b"", 0),
            # At the ends of the 32-bit range the next step stops the count.
            (["seq", "2147483646", "2147483647"], b"", b"2147483646\n2147483647\n", 0),
            (["seq", "2147483600", "100", "2147483647"], b"", b"2147483600\n", 0),
            (["seq", "-2147483647", "-1", "-2147483648"], b"", b"-2147483647\n-2147483648\n", 0),
        ])
        self.assertEqual(self.run_program("seq", "5000")[0],
                         b"".join(b"%d\n" % i for i in range(1, 5001)))
        usage = r"^usage: seq \[FIRST \[STEP\]\] LAST"
        self.check_errors([(argv, b"", 2, usage) for argv in [
            ["seq"], ["seq", "1", "0", "5"], ["seq", "x"], ["seq", "1", "2", "3", "4"],
            ["seq", "2147483648"], ["seq", "-"], ["seq", "1", ""]]])

    def test_od(self):
        data = FILES["bytes"]
        words = [data[i] | (data[i + 1] << 8 if i + 1 < len(data) else 0)
                 for i in range(0, len(data), 2)]
        octal = [" %06o" % w for w in words]
        hexadecimal = [" %04x" % w for w in words]
        characters = ["  \\0", " 001", " 002", " 003", " 004", " 005", " 006", "  \\a", "  \\b",
                      "  \\t", "  \\n", "  \\v", "  \\f", "  \\r", " 016", " 017", " 020", " 021",
                      " 022", " 023", " 177", " 200", " 377", "    ", "   A", "   Z", "   \\"]
        end = od_line(len(data), [])
        self.check([
            (["od", "bytes"], b"", od_line(0, octal[:8]) + od_line(16, octal[8:]) + end, 0),
            (["od", "-x", "bytes"], b"",
             od_line(0, hexadecimal[:8]) + od_line(16, hexadecimal[8:]) + end, 0),
            (["od", "-c", "bytes"], b"",
             od_line(0, characters[:16]) + od_line(16, characters[16:]) + end, 0),
            # An odd last byte is a word padded with 0.
            (["od", "-x", "odd"], b"", b"0000000 6261 0063\n0000003\n", 0),
            (["od", "empty"], b"", b"0000000\n", 0),
            (["od", "-c"], b"hi", b"0000000   h   i\n0000002\n", 0),
            # Lines equal to the one before show as one "*".
            (["od", "-x", "repeated"], b"",
             od_line(0, [" 7878"] * 8) + b"*\n" + od_line(64, [" 7a79"]) + b"0000102\n", 0),
        ])
        self.check_errors([
            (["od", "missing"], b"", 1, r"^od: missing: no such file or directory\n$"),
            (["od", "-o", "bytes"], b"", 2, r"^usage: od"),
        ])

    def test_tee(self):
        out, _, code = self.run_program("tee", "copy1", "copy2", stdin=b"one\ntwo\n")
        self.assertEqual((out, code), (b"one\ntwo\n", 0))
        self.assertEqual((self.root / "copy1").read_bytes(), b"one\ntwo\n")
        self.assertEqual((self.root / "copy2").read_bytes(), b"one\ntwo\n")
        # Without -a a file is emptied first; with it the copy goes at the end.
        self.run_program("tee", "copy1", stdin=b"new\n")
        self.assertEqual((self.root / "copy1").read_bytes(), b"new\n")
        self.run_program("tee", "-a", "copy1", "fresh", stdin=b"more\n")
        self.assertEqual((self.root / "copy1").read_bytes(), b"new\nmore\n")
        self.assertEqual((self.root / "fresh").read_bytes(), b"more\n")
        # A file that cannot be made is reported; the others still get the copy.
        out, errors, code = self.run_program("tee", "nodir/x", "copy2", stdin=b"z" * 5000)
        self.assertEqual((out, code), (b"z" * 5000, 1))
        self.assertRegex(errors, r"^tee: nodir/x: [a-z ]+\n$")
        self.assertEqual((self.root / "copy2").read_bytes(), b"z" * 5000)
        self.check([(["tee"], b"only out", b"only out", 0)])

    def test_stat(self):
        self.check([
            (["stat", "words", "empty", "block-and-one"], b"",
             b"words: file, 28 bytes, 1 blocks\nempty: file, 0 bytes, 0 blocks\n"
             b"block-and-one: file, 4097 bytes, 2 blocks\n", 0),
        ])
        out, _, code = self.run_program("stat", ".")
        self.assertRegex(out.decode(), r"^\.: directory, \d+ bytes, \d+ blocks\n$")
        self.check_errors([
            (["stat", "missing", "odd"], b"odd: file, 3 bytes, 1 blocks\n", 1,
             r"^stat: missing: no such file or directory\n$"),
            (["stat"], b"", 2, r"^usage: stat FILE"),
        ])

    def test_more_copies_when_its_output_is_not_the_console(self):
        long = b"".join(b"row %d\n" % i for i in range(100))
        (self.root / "long").write_bytes(long)
        self.check([
            (["more", "long"], b"", long, 0),
            (["more"], b"typed\n", b"typed\n", 0),
            (["more", "odd", "no-newline"], b"",
             b"::::::::::::::\nodd\n::::::::::::::\nabc::::::::::::::\nno-newline\n"
             b"::::::::::::::\nzeta\nalpha", 0),
        ])
        self.check_errors([
            (["more", "missing", "odd"],
             b"::::::::::::::\nmissing\n::::::::::::::\n::::::::::::::\nodd\n::::::::::::::\nabc",
             1, r"^more: missing: no such file or directory\n$"),
        ])

    def test_clear(self):
        self.check([(["clear"], b"", b"\x1b[H\x1b[2J", 0)])


if __name__ == "__main__":
    ProgramTest.programs = Path(sys.argv[1]).resolve()
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
