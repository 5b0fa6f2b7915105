#!/usr/bin/env python3
"""The machine-test tools test themselves: a harness or image check that cannot fail proves nothing.

    self_test.py ALPHALOOP IDLELOOP ECHO_FIXTURE LOG_DIR

The harness runs on real QEMU with the console programs and the echo fixture (which says
"ready", echoes its input and resets the board on 'q'); the image check runs on copies of
the built images with one fault put in each.
"""

import struct
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent.parent / "tools"))
import check_program_image  # noqa: E402
import elf32  # noqa: E402
import machine_test  # noqa: E402

ALPHALOOP = IDLELOOP = ECHO_FIXTURE = LOG_DIR = Path()

SYSCALL = 0x0000000C
SW_A0_0_V0 = 0xAC440000
ADDIU_AT_AT_1 = 0x24210001


def run(kernel: Path, name: str, expectations: machine_test.Expectations, **machine):
    log = LOG_DIR / f"{name}.log"
    outcome = machine_test.run_machine(machine_test.Machine(kernel=str(kernel), **machine),
                                       expectations, log)
    return outcome, machine_test.check(outcome, expectations), log


class HarnessStops(unittest.TestCase):
    def test_board_reset_ends_a_run_that_expects_it(self):
        outcome, failures, _ = run(
            ECHO_FIXTURE, "reset-expected",
            machine_test.Expectations(timeout_s=10, whole="ready\nhello\n", expect_exit=True),
            console_input=b"hello\nq")
        self.assertEqual(failures, [])
        self.assertEqual(outcome.stop_reason, "qemu exited")

    def test_board_reset_fails_a_run_that_does_not_expect_it(self):
        _, failures, _ = run(ECHO_FIXTURE, "reset-unexpected",
                             machine_test.Expectations(timeout_s=10), console_input=b"q")
        self.assertEqual(failures, ["QEMU ended before the run was over"])

    def test_expected_exit_that_never_comes_fails(self):
        outcome, failures, _ = run(IDLELOOP, "exit-missing",
                                   machine_test.Expectations(timeout_s=0.5, expect_exit=True))
        self.assertEqual(outcome.stop_reason, "deadline")
        self.assertEqual(len(failures), 1)
        self.assertIn("still running", failures[0])

    def test_stops_as_soon_as_every_expectation_matched(self):
        outcome, failures, _ = run(
            ECHO_FIXTURE, "stop-on-expect",
            machine_test.Expectations(timeout_s=20, expect=["^ready$"], stop_on_expect=True))
        self.assertEqual(failures, [])
        self.assertEqual(outcome.stop_reason, "expectations met")

    def test_board_halting_as_the_last_expected_line_arrives_passes_only_when_all_arrived(self):
        halted = machine_test.Outcome(command=[], output=b"one\ntwo\nhalting\n",
                                      stop_reason="qemu exited", exit_status=0, stderr=b"",
                                      elapsed_s=0.1)
        for expect, failed in ((["^one$", "^two$"], False), (["^one$", "^three$"], True)):
            failures = machine_test.check(
                halted, machine_test.Expectations(timeout_s=5, expect=expect, stop_on_expect=True))
            self.assertEqual(any("ended before" in f for f in failures), failed, expect)

    def test_watches_on_for_the_settle_time(self):
        outcome, failures, _ = run(
            ALPHALOOP, "settle",
            machine_test.Expectations(timeout_s=20, stop_after_bytes=1, settle_s=0.5,
                                      whole="(a )+a?"))
        self.assertEqual(failures, [])
        self.assertEqual(outcome.stop_reason, "enough output")
        self.assertGreaterEqual(outcome.elapsed_s, 0.5)

    def test_stops_after_enough_bytes(self):
        outcome, failures, _ = run(
            ALPHALOOP, "stop-after-bytes",
            machine_test.Expectations(timeout_s=20, stop_after_bytes=100))
        self.assertEqual(failures, [])
        self.assertEqual(outcome.stop_reason, "enough output")
        self.assertGreaterEqual(len(outcome.output), 100)

    def test_too_few_bytes_by_the_deadline_fails(self):
        _, failures, _ = run(IDLELOOP, "too-few-bytes",
                             machine_test.Expectations(timeout_s=0.5, stop_after_bytes=1))
        self.assertEqual(len(failures), 1)
        self.assertIn("only 0 of 1 bytes", failures[0])

    def test_qemu_that_cannot_start_fails_rather_than_printing_nothing(self):
        not_an_image = LOG_DIR / "not-an-image"
        not_an_image.write_bytes(b"plain text\n")
        outcome, failures, _ = run(not_an_image, "no-start",
                                   machine_test.Expectations(timeout_s=10, whole=""))
        self.assertEqual(len(failures), 1)
        self.assertIn("exit status", failures[0])
        self.assertIn(b"could not load kernel", outcome.stderr)


class HarnessChecks(unittest.TestCase):
    def test_wrong_stream_fails_with_a_report_to_read(self):
        machine = machine_test.Machine(kernel=str(ALPHALOOP))
        expectations = machine_test.Expectations(timeout_s=10, whole="(b )+b?",
                                                 stop_after_bytes=64)
        log = LOG_DIR / "wrong-stream.log"
        outcome = machine_test.run_machine(machine, expectations, log)
        failures = machine_test.check(outcome, expectations)
        self.assertEqual(len(failures), 1)
        self.assertIn("does not match", failures[0])
        self.assertEqual(log.read_bytes(), outcome.output)
        report = machine_test.report("wrong-stream", machine, outcome, failures, log)
        self.assertTrue(report.startswith("FAIL wrong-stream"))
        self.assertIn(f"console output kept in {log}", report)
        self.assertIn("QEMU emulator version", report)
        self.assertIn("-kernel " + str(ALPHALOOP), report)
        # The tail may start at either byte of the two-byte pattern.
        self.assertRegex(report.split("\n")[-1], r"^  \| ?( ?a)+ ?$")

    def test_report_ends_with_the_console_lines_readable(self):
        cases = [  # console output, the report's last lines
            (b"", ["  the console printed nothing"]),
            (b"one\r\ntwo\x1b[K\tend\n", ["  the console printed:", "  | one",
                                              "  | two\\x1b[K\\tend"]),
            (b"".join(b"line %d\n" % i for i in range(30)),
             ["  the console printed, at the end:"]
             + [f"  | line {i}" for i in range(10, 30)]),
            (b"a " * 1000, ["  the console printed, at the end:",
                            "  | " + "a " * (machine_test.REPORT_TAIL_BYTES // 2)]),
        ]
        for output, tail in cases:
            outcome = machine_test.Outcome(command=["qemu"], output=output, stop_reason="deadline",
                                           exit_status=None, stderr=b"", elapsed_s=0)
            report = machine_test.report("tail", machine_test.Machine(kernel="k"), outcome,
                                         ["a failure"], Path("tail.log"))
            with self.subTest(output=output[:20]):
                self.assertEqual(report.split("\n")[-len(tail):], tail)

    def test_expect_and_reject_patterns(self):
        outcome = machine_test.Outcome(command=[], output=b"hello\nworld\n",
                                       stop_reason="deadline", exit_status=None, stderr=b"",
                                       elapsed_s=0)
        expectations = machine_test.Expectations(timeout_s=1, expect=["^world$", "^hello w"],
                                                 reject=["^wor", "x"])
        self.assertEqual(machine_test.check(outcome, expectations),
                         ["output never matched '^hello w'",
                          "output matched rejected '^wor' at byte 6"])

    def test_watch_sees_a_pattern_over_lines_that_came_in_separate_reads(self):
        pattern = machine_test.compile_pattern("^one\ntwo\nthree$")
        for pieces in ([b"one\n", b"two\n", b"three\n"], [b"x\none\ntw", b"o\nthr", b"ee\n"]):
            watch = machine_test.Watch([pattern], [])
            text = b""
            for piece in pieces:
                text += piece
                watch.scan(text)
            with self.subTest(pieces=pieces):
                self.assertEqual(watch.pending, [])
        # A window never starts inside a line: "^two" does not match "stwo".
        watch = machine_test.Watch([machine_test.compile_pattern("^two")], [])
        watch.scan(b"one\ns")
        watch.scan(b"one\nstwo\n")
        self.assertEqual(len(watch.pending), 1)

    def test_rejected_output_ends_the_run_at_once(self):
        outcome, failures, _ = run(ALPHALOOP, "reject-console",
                                   machine_test.Expectations(timeout_s=20, reject=["a a"]))
        self.assertEqual(outcome.stop_reason, "rejected output seen")
        self.assertEqual(failures, ["output matched rejected 'a a' at byte 0"])

    def test_rejected_debug_event_ends_the_run_at_once(self):
        outcome, failures, _ = run(IDLELOOP, "reject-debug",
                                   machine_test.Expectations(timeout_s=20,
                                                             reject_debug=["^IN: _start$"]),
                                   debug_flags="in_asm")
        self.assertEqual(outcome.stop_reason, "rejected output seen")
        self.assertEqual(failures,
                         ["QEMU debug log matched rejected '^IN: _start$': 'IN: _start'"])

    def test_mismatch_report_shows_where_the_output_went_wrong(self):
        outcome = machine_test.Outcome(command=[], output=b"a a a b a", stop_reason="deadline",
                                       exit_status=None, stderr=b"", elapsed_s=0)
        failures = machine_test.check(outcome, machine_test.Expectations(timeout_s=1,
                                                                         whole="(a )+a?"))
        self.assertEqual(len(failures), 1)
        self.assertIn("the first 6 bytes fit, then b'b a'", failures[0])

    def test_debug_log_patterns(self):
        start_seen = r"^0x00400000:\s+j\s+0x400000$"
        outcome, failures, log = run(
            IDLELOOP, "debug-log",
            machine_test.Expectations(timeout_s=20, expect_debug=[start_seen],
                                      stop_on_expect=True),
            debug_flags="in_asm")
        self.assertEqual(failures, [])
        self.assertEqual(outcome.stop_reason, "expectations met")
        self.assertTrue(machine_test.debug_log_path(log).is_file())

        other = machine_test.Expectations(timeout_s=20, expect_debug=["never there"],
                                          reject_debug=["^IN: _start$"])
        self.assertEqual(machine_test.check(outcome, other),
                         ["QEMU debug log never matched 'never there'",
                          "QEMU debug log matched rejected '^IN: _start$': 'IN: _start'"])


class HarnessTypes(unittest.TestCase):
    def test_steps_wait_for_their_pattern_and_keys_come_one_by_one(self):
        # "b" may go only after the echo of "a" came back, "q" after that of "b".
        machine = dict(typing=[machine_test.TypingStep(b"ready?", after="^ready$"),
                               machine_test.TypingStep(b"b", after=r"\?"),
                               machine_test.TypingStep(b"q", after="b")],
                       key_pause_s=0.05)
        outcome, failures, _ = run(ECHO_FIXTURE, "typing",
                                   machine_test.Expectations(timeout_s=20, expect_exit=True,
                                                             whole="ready\nready\\?b"),
                                   **machine)
        self.assertEqual(failures, [])
        self.assertGreaterEqual(outcome.elapsed_s, 0.05 * 6)

    def test_a_step_whose_pattern_never_shows_is_never_typed(self):
        machine = dict(typing=[machine_test.TypingStep(b"q", after="never")])
        outcome, failures, _ = run(ECHO_FIXTURE, "typing-waits",
                                   machine_test.Expectations(timeout_s=1, whole="ready\n"),
                                   **machine)
        self.assertEqual(failures, [])
        self.assertEqual(outcome.stop_reason, "deadline")


class ScreenModel(unittest.TestCase):
    def shown(self, output: bytes, rows=3, columns=10) -> str:
        return machine_test.screen_of(output, (rows, columns)).text()

    def test_sequences_act_on_a_screen_with_margins(self):
        cases = [
            ("text and CR LF", b"ab\r\ncd", "ab\ncd\n"),
            ("LF keeps the column", b"ab\ncd", "ab\n  cd\n"),
            ("erase to the end of the row", b"abcdef\x1b[3D\x1b[Kx", "abcx\n\n"),
            ("moves stop at the margins", b"\x1b[5A\x1b[9Dx\x1b[99B\x1b[99Cy",
             "x\n\n         y"),
            ("LF at the bottom scrolls up", b"1\r\n2\r\n3\r\n4", "2\n3\n4"),
            ("IND at the bottom scrolls up", b"1\r\n2\r\n3\x1bD\x1b[1Ax", "2\n3x\n"),
            ("cursor down at the bottom does not", b"1\r\n2\r\n3\x1b[B\x1b[1Ax", "1\n2x\n3"),
            ("RI at the top scrolls down", b"top\x1bM\x1b[1Bx", "\ntopx\n"),
            ("vertical tab is IND", b"1\r\n2\r\n3\v\x1b[1Ax", "2\n3x\n"),
            ("unknown sequences do nothing", b"a\x1b[?25lb\x07c", "abc\n\n"),
            ("the last column holds the wrap", b"0123456789", "0123456789\n\n"),
            ("the next character wraps", b"0123456789ab", "0123456789\nab\n"),
            ("a wrap at the bottom scrolls", b"1\r\n2\r\n0123456789a", "2\n0123456789\na"),
            ("CR drops the pending wrap", b"0123456789\rx", "x123456789\n\n"),
            ("a move drops it", b"0123456789\x1b[1Dx", "01234567x9\n\n"),
            ("erase to the end of the screen", b"abc\r\ndef\r\nghi\x1b[2A\x1b[2D\x1b[J", "a\n\n"),
            ("save and restore the cursor", b"ab\x1b" b"7\x1b[99C\x1b[1Bx\x1b" b"8c", "abc\n         x\n"),
        ]
        for name, output, screen in cases:
            with self.subTest(name):
                self.assertEqual(self.shown(output), screen)

    def test_a_position_request_queues_the_report(self):
        screen = machine_test.screen_of(b"\r\nab\x1b[999C\x1b[6n", (3, 10))
        self.assertEqual(screen.reports, [b"\x1b[2;10R"])

    def test_screen_patterns_are_checked_on_the_final_screen(self):
        outcome = machine_test.Outcome(command=[], output=b"$ ls\x1b[2D\x1b[Kcat\r\n",
                                       stop_reason="deadline", exit_status=None, stderr=b"",
                                       elapsed_s=0)
        good = machine_test.Expectations(timeout_s=1, screen_size=(2, 20),
                                         expect_screen=["^\\$ cat$"])
        self.assertEqual(machine_test.check(outcome, good), [])
        bad = machine_test.Expectations(timeout_s=1, screen_size=(2, 20),
                                        expect_screen=["^\\$ ls$"])
        self.assertEqual(machine_test.check(outcome, bad),
                         ["screen never matched '^\\\\$ ls$'; it shows:\n$ cat\n"])


def patched(image: bytes, offset: int, word: int) -> bytes:
    return image[:offset] + struct.pack("<I", word) + image[offset + 4:]


class ImageCheckFindsFaults(unittest.TestCase):
    def setUp(self):
        self.alpha = ALPHALOOP.read_bytes()
        self.idle = IDLELOOP.read_bytes()
        program = elf32.parse(self.alpha)
        self.code_offset = program.segments[0].offset
        self.phoff = struct.unpack_from("<I", self.alpha, 28)[0]
        self.idle_code_offset = elf32.parse(self.idle).segments[0].offset

    def assert_fails(self, image: bytes, kind: str, words: str):
        failures = check_program_image.check_image(image, kind)
        self.assertTrue(any(words in failure for failure in failures), failures)

    def test_built_images_pass(self):
        self.assertEqual(check_program_image.check_image(self.alpha, "letter"), [])
        self.assertEqual(check_program_image.check_image(self.idle, "idle"), [])

    def test_faults_in_the_headers(self):
        second_phdr = self.phoff + 32
        cases = [
            ("entry elsewhere", patched(self.alpha, 24, 0x400004), "entry 0x400004"),
            ("data that takes memory", patched(self.alpha, second_phdr + 20, 4),
             "read-write segment not empty"),
            ("data with file bytes", patched(self.alpha, second_phdr + 16, 4),
             "read-write segment not empty"),
            ("a writable code segment", patched(self.alpha, self.phoff + 24, 7),
             "not read-execute"),
            ("a second segment that is not loaded", patched(self.alpha, second_phdr, 4),
             "not exactly two PT_LOAD"),
            ("code loaded elsewhere", patched(self.alpha, self.phoff + 8, 0x500000),
             "code segment at 0x500000"),
            ("big-endian", self.alpha[:5] + b"\x02" + self.alpha[6:], "not ELF32 little-endian"),
        ]
        for name, image, words in cases:
            with self.subTest(name):
                self.assert_fails(image, "letter", words)

    def test_faults_in_the_code(self):
        first = self.code_offset
        idle_first = self.idle_code_offset
        cases = [
            ("syscall in a letter program", patched(self.alpha, first, SYSCALL), "letter",
             "syscall at 0x400000"),
            ("word store in a letter program", patched(self.alpha, first + 16, SW_A0_0_V0),
             "letter", "sw at 0x400010"),
            ("syscall in the idle loop", patched(self.idle, idle_first + 4, SYSCALL), "idle",
             "syscall at 0x400004"),
            ("work in the delay slot", patched(self.idle, idle_first + 4, ADDIU_AT_AT_1), "idle",
             "delay slot"),
            ("a jump elsewhere", patched(self.idle, idle_first, 0x08100001), "idle",
             "not a jump to itself"),
            ("a letter program as the idle loop", self.alpha, "idle", "touches no memory"),
        ]
        for name, image, kind, words in cases:
            with self.subTest(name):
                self.assert_fails(image, kind, words)


if __name__ == "__main__":
    ALPHALOOP, IDLELOOP, ECHO_FIXTURE, LOG_DIR = (Path(a) for a in sys.argv[1:5])
    LOG_DIR.mkdir(parents=True, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
