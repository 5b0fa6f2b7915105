#!/usr/bin/env python3
"""Boot an image on QEMU's Malta board, read its serial console, check what it prints.

One run starts `qemu-system-mipsel -M malta` with the flags the board needs here, gives it a
deadline, copies every byte of the serial console to a log file as it arrives, and stops QEMU
as soon as the run has seen what it waits for (enough bytes, or every expected pattern), after
an optional settle time; a rejected pattern ends the run at once. The checks then run on the
captured bytes. A failing run prints its reasons, the log's path, the QEMU command and
version, and the end of the output; the log stays in place for reading.

A deadline is the limit of a run, not its length: a test that passes only once something has
arrived should stop on it, so that a busy machine makes the test slower but not flaky.

Exit status: 0 when every check passed, 1 when one failed, 2 when the run could not start.

Patterns are Python regular expressions matched on the raw console bytes (taken as Latin-1,
so every byte is one character); `^` and `$` also match at line ends.

Typing: `--input` is written at once (the UART takes it as the guest reads); `--type` and
`--type-after` type like a person, one key every `--key-pause` seconds, each step after the
previous one, a `--type-after` step only once its pattern has appeared in output that came
after the previous step was typed (a prompt, say). Screen: with `--screen ROWSxCOLUMNS` the
output also drives a model terminal of that size (cursor moves stop at the margins; LF, IND
and RI scroll, a character on the last column leaves the wrap pending as on a VT100), answers
the board's cursor position requests (ESC [ 6 n) through the console's input as a terminal
does, and each `--expect-screen` pattern must match the final screen, rendered as its rows
without trailing blanks, joined by LF.

Example, a kernel that must print its banner and then halt the board:
    machine_test.py --kernel build/kernel/kernel --append "init=shell" --timeout 10 \\
        --expect '^kernel: booted$' --reject panic --expect-exit --log build/tests/boot.log
"""

import argparse
import os
import re
import selectors
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

# Without -nic none and -vga none Malta asks for option ROMs that Debian does not
# package, and QEMU exits at once.
BOARD_FLAGS = ["-M", "malta", "-nic", "none", "-vga", "none", "-display", "none",
               "-monitor", "none", "-serial", "stdio", "-no-reboot"]

# How long a stopped QEMU gets to go before it is killed, and how much output a report shows.
STOP_GRACE_S = 2.0
REPORT_TAIL_LINES = 20
REPORT_TAIL_BYTES = 1000  # a console without line ends shows only this much
MISMATCH_SCAN_BYTES = 65536


def boot_line(append: str | None, quiet: bool) -> str | None:
    """The -append line: tests see the kernel's routine lines unless they ask for quiet."""
    if append is None or quiet:
        return append
    return "verbose " + append


@dataclass
class Machine:
    """What to boot and how."""
    kernel: str
    append: str | None = None
    drive: str | None = None           # raw IDE disk image, primary master
    qemu: str = "qemu-system-mipsel"
    qemu_args: list[str] = field(default_factory=list)
    console_input: bytes = b""         # typed into the serial console once QEMU runs
    typing: list["TypingStep"] = field(default_factory=list)  # typed like a person, in order
    key_pause_s: float = 0.02          # between two typed keys
    debug_flags: str | None = None     # QEMU -d flags; their log goes beside the console log
    screen_size: tuple[int, int] | None = None  # a model terminal that answers position requests


@dataclass
class Expectations:
    """When to stop and what the console output must show."""
    timeout_s: float
    expect: list[str] = field(default_factory=list)    # each found somewhere in the output
    reject: list[str] = field(default_factory=list)    # none found anywhere in the output
    whole: str | None = None                           # the whole output matches this
    stop_after_bytes: int | None = None                # stop here; fewer by the deadline fails
    stop_on_expect: bool = False       # stop once every `expect` and `expect_debug` matched
    settle_s: float = 0.0              # after a stop condition holds, watch this much longer
    expect_exit: bool = False                          # QEMU ends by itself before the deadline
    expect_debug: list[str] = field(default_factory=list)  # found in the QEMU -d log
    reject_debug: list[str] = field(default_factory=list)  # not found in the QEMU -d log
    screen_size: tuple[int, int] | None = None         # rows, columns of the model terminal
    expect_screen: list[str] = field(default_factory=list)  # each matches the final screen


@dataclass
class Outcome:
    """What one run produced."""
    command: list[str]
    output: bytes
    stop_reason: str  # enough output, expectations met, rejected output seen, deadline, qemu exited
    exit_status: int | None   # QEMU's own exit status when it ended by itself
    stderr: bytes
    elapsed_s: float
    debug_log: str = ""


@dataclass
class TypingStep:
    """Keys typed one at a time; with `after`, only once that pattern has shown up."""
    keys: bytes
    after: str | None = None


class Typist:
    """Types the steps into QEMU's serial input as the output allows, a key per pause."""

    def __init__(self, steps: list[TypingStep], pause_s: float):
        self.steps = list(steps)
        self.pause_s = pause_s
        self.keys = b""          # of the step being typed
        self.seen_from = 0       # output before this offset does not satisfy `after`
        self.next_key_at = 0.0

    def done(self) -> bool:
        return not self.steps and not self.keys

    def poll(self, output: bytes, now: float) -> bytes:
        """The key to type now, or b"" (waiting for a pattern or a pause)."""
        if not self.keys and self.steps:
            step = self.steps[0]
            if step.after is not None:
                found = compile_pattern(step.after).search(output, self.seen_from)
                if not found:
                    return b""
            self.steps.pop(0)
            self.keys = step.keys
        if not self.keys or now < self.next_key_at:
            return b""
        key, self.keys = self.keys[:1], self.keys[1:]
        self.next_key_at = now + self.pause_s
        if not self.keys:
            self.seen_from = len(output)
        return key


class Screen:
    """A terminal screen of fixed size, as a person sees it. Cursor moves (ESC [ n A/B/C/D)
    stop at the margins; LF and vertical tab go one row down and IND (ESC D) too, scrolling
    up at the bottom; RI (ESC M) goes one up, scrolling down at the top; CR goes to column 0;
    ESC [ K erases to the end of the row, ESC [ J to the end of the screen; ESC 7 and ESC 8
    save and restore the cursor. LF does not return the carriage (the board's console sends
    CR LF). A printable character on the last column leaves the cursor there with the wrap
    pending, as on a VT100: the next printable goes to the start of the row below, while a
    cursor move or CR drops the pending wrap. ESC [ 6 n queues a cursor position report
    (ESC [ row ; column R) in `reports`."""

    def __init__(self, rows: int, columns: int):
        self.columns = columns
        self.rows = [[" "] * columns for _ in range(rows)]
        self.row = self.column = 0
        self.state = "text"
        self.parameters = ""
        self.pending = False
        self.saved = (0, 0, False)
        self.reports: list[bytes] = []

    def index(self) -> None:
        if self.row + 1 < len(self.rows):
            self.row += 1
        else:
            self.rows.pop(0)
            self.rows.append([" "] * self.columns)

    def reverse_index(self) -> None:
        if self.row > 0:
            self.row -= 1
        else:
            self.rows.pop()
            self.rows.insert(0, [" "] * self.columns)

    def feed(self, data: bytes) -> None:
        for byte in data:
            self.feed_byte(chr(byte))

    def feed_byte(self, c: str) -> None:
        if self.state == "escape":
            self.state, self.parameters = ("sequence" if c == "[" else "text"), ""
            if c in "DM":
                self.pending = False
            if c == "D":
                self.index()
            elif c == "M":
                self.reverse_index()
            elif c == "7":
                self.saved = (self.row, self.column, self.pending)
            elif c == "8":
                self.row, self.column, self.pending = self.saved
        elif self.state == "sequence":
            if " " <= c <= "?":  # parameters and intermediates
                self.parameters += c
            else:
                self.state = "text"
                count = re.match(r"\d*", self.parameters).group()
                if self.parameters == count:  # private or multi-part sequences do nothing here
                    self.act(c, int(count or 1))
        elif c == "\x1b":
            self.state = "escape"
        elif c in "\n\v":
            self.index()
            self.pending = False
        elif c == "\r":
            self.column = 0
            self.pending = False
        elif " " <= c <= "~":
            if self.pending:
                self.index()
                self.column = 0
                self.pending = False
            self.rows[self.row][self.column] = c
            if self.column + 1 < self.columns:
                self.column += 1
            else:
                self.pending = True

    def act(self, final: str, n: int) -> None:
        if final in "ABCD":
            self.pending = False
        if final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(len(self.rows) - 1, self.row + n)
        elif final == "C":
            self.column = min(self.columns - 1, self.column + n)
        elif final == "D":
            self.column = max(0, self.column - n)
        elif final == "K":
            self.rows[self.row][self.column:] = [" "] * (self.columns - self.column)
        elif final == "J":
            self.rows[self.row][self.column:] = [" "] * (self.columns - self.column)
            for row in self.rows[self.row + 1:]:
                row[:] = [" "] * self.columns
        elif final == "n" and n == 6:
            self.reports.append(f"\x1b[{self.row + 1};{self.column + 1}R".encode())

    def text(self) -> str:
        return "\n".join("".join(row).rstrip() for row in self.rows)


def screen_of(output: bytes, size: tuple[int, int]) -> Screen:
    screen = Screen(*size)
    screen.feed(output)
    return screen


def compile_pattern(pattern: str) -> re.Pattern:
    return re.compile(pattern.encode("latin-1"), re.MULTILINE)


def qemu_command(machine: Machine, debug_log: Path | None) -> list[str]:
    command = [machine.qemu, *BOARD_FLAGS, "-kernel", machine.kernel]
    if machine.append is not None:
        command += ["-append", machine.append]
    if machine.drive is not None:
        command += ["-drive", f"file={machine.drive},if=ide,format=raw,index=0"]
    if machine.debug_flags:
        command += ["-d", machine.debug_flags, "-D", str(debug_log)]
    return command + machine.qemu_args


def debug_log_path(log: Path) -> Path:
    return log.with_name(log.name + ".qemu-debug")


class DebugLog:
    """QEMU's -d log, read as QEMU writes it (QEMU flushes it line by line)."""

    def __init__(self, path: Path | None):
        self.path = path
        self.text = ""
        self.file = None

    def poll(self) -> str:
        if self.path is None:
            return self.text
        if self.file is None and self.path.exists():
            self.file = open(self.path, "r", errors="replace")
        if self.file is not None:
            self.text += self.file.read()
        return self.text

    def close(self) -> None:
        self.poll()
        if self.file is not None:
            self.file.close()


class Watch:
    """Looks for patterns in a growing text as it arrives, without rescanning all of it.

    Decides only when to stop; the final checks search the whole text again."""

    OVERLAP = 4096  # rescanned from before the last read, for a match split between reads

    def __init__(self, expected: list[re.Pattern], rejected: list[re.Pattern]):
        self.pending = list(expected)
        self.rejected = rejected
        self.rejected_seen = False
        self.scanned = 0

    def scan(self, text) -> None:
        if len(text) == self.scanned:
            return
        newline = "\n" if isinstance(text, str) else b"\n"
        # From a line start at least OVERLAP back, so that a pattern over several
        # lines is seen once its last line arrives, and ^ means a line start.
        window = text[text.rfind(newline, 0, max(0, self.scanned - self.OVERLAP)) + 1:]
        self.pending = [p for p in self.pending if not p.search(window)]
        self.rejected_seen = self.rejected_seen or any(p.search(window) for p in self.rejected)
        self.scanned = len(text)


def run_machine(machine: Machine, expectations: Expectations, log: Path) -> Outcome:
    """Boots the machine and copies its console to `log` until a stop condition holds."""
    log.parent.mkdir(parents=True, exist_ok=True)
    debug_path = debug_log_path(log) if machine.debug_flags else None
    if debug_path is not None and debug_path.exists():
        debug_path.unlink()
    command = qemu_command(machine, debug_path)
    wanted = [compile_pattern(p) for p in expectations.expect]
    wanted_debug = [re.compile(p, re.MULTILINE) for p in expectations.expect_debug]

    output = bytearray()
    stderr = bytearray()
    debug_log = DebugLog(debug_path)
    started = time.monotonic()
    deadline = started + expectations.timeout_s
    # stdin is always a pipe: QEMU would otherwise take over a terminal it inherits.
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    if machine.console_input:
        # The UART takes bytes only as the guest reads them; the pipe holds the rest.
        os.set_blocking(process.stdin.fileno(), False)
        try:
            os.write(process.stdin.fileno(), machine.console_input)
        except BlockingIOError:
            pass

    typist = Typist(machine.typing, machine.key_pause_s)
    if machine.typing or machine.screen_size:
        os.set_blocking(process.stdin.fileno(), False)
    # The model terminal answers what the board asks of it as the output comes.
    terminal = Screen(*machine.screen_size) if machine.screen_size else None

    console_watch = Watch(wanted, [compile_pattern(p) for p in expectations.reject])
    debug_watch = Watch(wanted_debug,
                        [re.compile(p, re.MULTILINE) for p in expectations.reject_debug])

    def stop_condition() -> str | None:
        console_watch.scan(output)
        if debug_path is not None:
            debug_watch.scan(debug_log.poll())
        if console_watch.rejected_seen or debug_watch.rejected_seen:
            return "rejected output seen"
        if (expectations.stop_after_bytes is not None
                and len(output) >= expectations.stop_after_bytes):
            return "enough output"
        if expectations.stop_on_expect and not console_watch.pending \
                and not debug_watch.pending and typist.done():
            return "expectations met"
        return None

    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ, output)
    selector.register(process.stderr, selectors.EVENT_READ, stderr)
    stop_reason = None
    with open(log, "wb") as console_log:
        while True:
            now = time.monotonic()
            if now >= deadline:
                stop_reason = stop_reason or "deadline"
                break
            if not selector.get_map():
                process.wait(timeout=STOP_GRACE_S)
                stop_reason = "qemu exited"
                break
            key_typed = typist.poll(bytes(output), now)
            if key_typed:
                try:
                    os.write(process.stdin.fileno(), key_typed)
                except (BlockingIOError, BrokenPipeError):
                    pass
            wait_s = 0.1 if typist.done() else min(0.1, machine.key_pause_s)
            for key, _ in selector.select(timeout=min(deadline - now, wait_s)):
                chunk = os.read(key.fileobj.fileno(), 65536)
                if not chunk:
                    selector.unregister(key.fileobj)
                    continue
                key.data.extend(chunk)
                if key.data is output:
                    console_log.write(chunk)
                    console_log.flush()
                    if terminal is not None:
                        terminal.feed(chunk)
                        for answer in terminal.reports:
                            try:
                                os.write(process.stdin.fileno(), answer)
                            except (BlockingIOError, BrokenPipeError):
                                pass
                        terminal.reports.clear()
            if stop_reason is None:
                stop_reason = stop_condition()
                if stop_reason == "rejected output seen":
                    break  # the run has failed already
                if stop_reason is not None:
                    # Watch a little longer, so that what comes next is seen too.
                    deadline = min(deadline, time.monotonic() + expectations.settle_s)
    selector.close()

    exit_status = process.poll()
    if exit_status is None:
        stop(process)
    else:
        # It may have ended on its own just as the run stopped: report that truthfully.
        stop_reason = "qemu exited"
    for stream in (process.stdin, process.stdout, process.stderr):
        stream.close()
    debug_log.close()
    return Outcome(command=command, output=bytes(output), stop_reason=stop_reason,
                   exit_status=exit_status if stop_reason == "qemu exited" else None,
                   stderr=bytes(stderr), elapsed_s=time.monotonic() - started,
                   debug_log=debug_log.text)


def stop(process: subprocess.Popen) -> None:
    """Ends QEMU the way that lets it flush its debug log, by force if that takes too long."""
    process.terminate()
    try:
        process.wait(timeout=STOP_GRACE_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def check(outcome: Outcome, expectations: Expectations) -> list[str]:
    """Returns the reasons the run failed; an empty list means it passed."""
    failures = []
    output = outcome.output
    if outcome.stop_reason == "qemu exited":
        if outcome.exit_status != 0:
            failures.append(f"QEMU failed with exit status {outcome.exit_status}")
        elif not expectations.expect_exit and not (
                expectations.stop_on_expect and expectations.expect
                and all(compile_pattern(p).search(output) for p in expectations.expect)):
            # A board that halts just as the last expected line arrives has
            # shown everything a run that stops on its expectations waits for.
            failures.append("QEMU ended before the run was over")
    elif expectations.expect_exit:
        failures.append(f"QEMU was still running when the run stopped ({outcome.stop_reason})")
    if (expectations.stop_after_bytes is not None
            and len(output) < expectations.stop_after_bytes):
        failures.append(f"only {len(output)} of {expectations.stop_after_bytes} bytes arrived "
                        f"before the run stopped ({outcome.stop_reason})")
    for pattern in expectations.expect:
        if not compile_pattern(pattern).search(output):
            failures.append(f"output never matched {pattern!r}")
    for pattern in expectations.reject:
        found = compile_pattern(pattern).search(output)
        if found:
            failures.append(f"output matched rejected {pattern!r} at byte {found.start()}")
    if expectations.whole is not None:
        if not re.fullmatch(expectations.whole.encode("latin-1"), output, re.DOTALL):
            failures.append(f"output as a whole does not match {expectations.whole!r}"
                            f"{first_mismatch(expectations.whole, output)}")
    if expectations.expect_screen:
        shown = screen_of(output, expectations.screen_size or (24, 80)).text()
        for pattern in expectations.expect_screen:
            if not re.search(pattern, shown, re.MULTILINE):
                failures.append(f"screen never matched {pattern!r}; it shows:\n{shown}")
    for pattern in expectations.expect_debug:
        if not re.search(pattern, outcome.debug_log, re.MULTILINE):
            failures.append(f"QEMU debug log never matched {pattern!r}")
    for pattern in expectations.reject_debug:
        found = re.search(pattern, outcome.debug_log, re.MULTILINE)
        if found:
            line = outcome.debug_log[found.start():].split("\n", 1)[0]
            failures.append(f"QEMU debug log matched rejected {pattern!r}: {line!r}")
    return failures


def first_mismatch(pattern: str, output: bytes) -> str:
    """Shows where the output stops fitting `pattern`: after its longest prefix that matches."""
    compiled = re.compile(pattern.encode("latin-1"), re.DOTALL)
    # Matching of prefixes is not monotonic, so scan down from the longest; bounded, because
    # only a readable hint is wanted.
    for length in range(min(len(output), MISMATCH_SCAN_BYTES), -1, -1):
        if compiled.fullmatch(output[:length]):
            return f" (the first {length} bytes fit, then {output[length:length + 16]!r})"
    return f" (no prefix fits; it starts {output[:16]!r})"


def qemu_version(qemu: str) -> str:
    try:
        result = subprocess.run([qemu, "--version"], capture_output=True, text=True, timeout=10)
        return result.stdout.splitlines()[0] if result.stdout else result.stderr.strip()
    except (OSError, subprocess.SubprocessError) as error:
        return f"unknown ({error})"


def report(name: str, machine: Machine, outcome: Outcome, failures: list[str], log: Path) -> str:
    summary = (f"{name}: {len(outcome.output)} console bytes in {outcome.elapsed_s:.2f} s, "
               f"stopped: {outcome.stop_reason}")
    if not failures:
        return f"PASS {summary}"
    lines = [f"FAIL {summary}"]
    lines += [f"  - {failure}" for failure in failures]
    lines.append(f"  console output kept in {log}")
    if outcome.debug_log:
        lines.append(f"  QEMU debug log kept in {debug_log_path(log)}")
    lines.append(f"  QEMU: {qemu_version(machine.qemu)}")
    lines.append(f"  command: {' '.join(outcome.command)}")
    if outcome.stderr:
        lines.append(f"  QEMU stderr: {outcome.stderr.decode(errors='replace').strip()}")
    lines += console_tail(outcome.output)
    return "\n".join(lines)


def console_tail(output: bytes) -> list[str]:
    """The end of the console output as report lines, each marked with "| ": the last lines
    as they read, bytes that are not printable shown as escapes."""
    if not output:
        return ["  the console printed nothing"]
    text = output[-REPORT_TAIL_BYTES:].decode("latin-1")
    console_lines = text.removesuffix("\n").split("\n")[-REPORT_TAIL_LINES:]
    whole = (len(output) <= REPORT_TAIL_BYTES
             and len(console_lines) == output.count(b"\n", 0, len(output) - 1) + 1)
    heading = "  the console printed:" if whole else "  the console printed, at the end:"
    return [heading] + [f"  | {readable(line.removesuffix(chr(13)))}" for line in console_lines]


def readable(text: str) -> str:
    """Printable text as it is; a tab, escape and every other control byte as an escape."""
    return "".join(c if " " <= c <= "~" or "\xa0" <= c else repr(c)[1:-1] for c in text)


def unescape(text: str) -> bytes:
    """Python escapes such as \\n and \\x1b in a command-line argument, as bytes."""
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def screen_size(text: str) -> tuple[int, int]:
    rows, columns = text.lower().split("x")
    return int(rows), int(columns)


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--kernel", required=True, help="ELF image QEMU loads with -kernel")
    parser.add_argument("--append", help="command line passed with -append; the word "
                        "'verbose' is put before it (the kernel then prints its routine lines, "
                        "programs started and ended) unless --quiet is given")
    parser.add_argument("--quiet", action="store_true",
                        help="pass --append as it is: the kernel keeps its routine lines in its log")
    parser.add_argument("--drive", help="raw disk image attached as the primary IDE master")
    parser.add_argument("--qemu", default=os.environ.get("QEMU_SYSTEM_MIPSEL",
                                                         "qemu-system-mipsel"),
                        help="QEMU program (default: $QEMU_SYSTEM_MIPSEL or qemu-system-mipsel)")
    parser.add_argument("--qemu-arg", action="append", default=[], dest="qemu_args",
                        help="extra QEMU argument (repeatable), e.g. --qemu-arg=-icount")
    parser.add_argument("--input", default="",
                        help="typed into the console; Python escapes such as \\n and \\x1b work")
    parser.add_argument("--type", action="append", default=[], dest="typing",
                        type=lambda keys: TypingStep(unescape(keys)),
                        help="typed a key at a time after the previous step (repeatable)")
    parser.add_argument("--type-after", action="append", nargs=2, dest="typing",
                        metavar=("REGEX", "TEXT"),
                        help="typed once REGEX appears in output after the previous step")
    parser.add_argument("--key-pause", type=float, default=0.02, dest="key_pause_s",
                        help="seconds between two typed keys (default 0.02)")
    parser.add_argument("--screen", type=screen_size,
                        help="ROWSxCOLUMNS of the model terminal for --expect-screen")
    parser.add_argument("--expect-screen", action="append", default=[],
                        help="regex the final screen must contain (repeatable)")
    parser.add_argument("--log", required=True, help="where the console output is kept")
    parser.add_argument("--name", help="name used in the report (default: the kernel's)")
    parser.add_argument("--timeout", type=float, required=True, dest="timeout_s",
                        help="deadline in seconds; QEMU is stopped then at the latest")
    parser.add_argument("--expect", action="append", default=[],
                        help="regex the output must contain (repeatable)")
    parser.add_argument("--reject", action="append", default=[],
                        help="regex the output must not contain; ends the run when seen")
    parser.add_argument("--whole",
                        help="regex the whole output must match (. matches line ends too)")
    parser.add_argument("--silent", action="store_const", const="", dest="whole",
                        help="the console must print nothing at all")
    parser.add_argument("--stop-after-bytes", type=int,
                        help="stop once this many bytes arrived; fewer by the deadline fails")
    parser.add_argument("--stop-on-expect", action="store_true",
                        help="stop as soon as every --expect and --expect-debug has matched")
    parser.add_argument("--settle", type=float, default=0.0, dest="settle_s",
                        help="once a stop condition holds, keep watching this many seconds")
    parser.add_argument("--expect-exit", action="store_true",
                        help="QEMU must end by itself (board reset with -no-reboot)")
    parser.add_argument("--debug", dest="debug_flags",
                        help="QEMU -d flags (e.g. in_asm,int); the log goes beside --log")
    parser.add_argument("--expect-debug", action="append", default=[],
                        help="regex the QEMU debug log must contain (repeatable)")
    parser.add_argument("--reject-debug", action="append", default=[],
                        help="regex the QEMU debug log must not contain; ends the run when seen")
    arguments = parser.parse_args(argv)
    if (arguments.expect_debug or arguments.reject_debug) and not arguments.debug_flags:
        parser.error("--expect-debug and --reject-debug need --debug")
    arguments.typing = [step if isinstance(step, TypingStep)
                        else TypingStep(unescape(step[1]), after=step[0])
                        for step in arguments.typing]
    if arguments.stop_on_expect and not (arguments.expect or arguments.expect_debug):
        parser.error("--stop-on-expect needs at least one --expect or --expect-debug")
    return arguments


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    machine = Machine(
        kernel=arguments.kernel, append=boot_line(arguments.append, arguments.quiet), drive=arguments.drive,
        qemu=arguments.qemu, qemu_args=arguments.qemu_args,
        console_input=unescape(arguments.input), typing=arguments.typing,
        key_pause_s=arguments.key_pause_s, debug_flags=arguments.debug_flags,
        screen_size=arguments.screen)
    expectations = Expectations(
        timeout_s=arguments.timeout_s, expect=arguments.expect, reject=arguments.reject,
        whole=arguments.whole, stop_after_bytes=arguments.stop_after_bytes,
        stop_on_expect=arguments.stop_on_expect, settle_s=arguments.settle_s,
        expect_exit=arguments.expect_exit,
        expect_debug=arguments.expect_debug, reject_debug=arguments.reject_debug,
        screen_size=arguments.screen, expect_screen=arguments.expect_screen)
    name = arguments.name or Path(arguments.kernel).name
    log = Path(arguments.log)

    if shutil.which(machine.qemu) is None:
        print(f"ERROR {name}: {machine.qemu} not found (make setup installs qemu-system-mips)")
        return 2
    if not Path(machine.kernel).is_file():
        print(f"ERROR {name}: no image at {machine.kernel}")
        return 2
    outcome = run_machine(machine, expectations, log)
    failures = check(outcome, expectations)
    print(report(name, machine, outcome, failures, log), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
