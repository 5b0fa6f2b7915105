#!/usr/bin/env python3
"""Checks a stand-alone console program's ELF image as built.

    check_program_image.py --kind letter build/tests/board/kernel/alphaloop
    check_program_image.py --kind idle build/tests/board/kernel/idleloop

Every program: ELF32 little-endian MIPS32 o32 executable, not position independent, entry
0x400000 at `_start`, exactly two program headers: the code as one read-execute PT_LOAD at
0x400000 that starts with `_start`, and an empty read-write PT_LOAD (file and memory size 0).
Its code holds no system call and never names the stack pointer.
A letter program also loads nothing and stores only single bytes.
The idle program is exactly a jump to itself with a nop in the delay slot, and loads or
stores nothing. Instructions are decoded from the segment's bytes.
"""

import argparse
import struct
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(Path(__file__).resolve().parent))
import elf32  # noqa: E402

PROGRAM_BASE = 0x400000
SP = 29

# MIPS32 primary opcodes (bits 31..26) that read or write memory.
LOAD_OPCODES = {0x20: "lb", 0x21: "lh", 0x22: "lwl", 0x23: "lw", 0x24: "lbu", 0x25: "lhu",
                0x26: "lwr", 0x30: "ll", 0x31: "lwc1", 0x32: "lwc2", 0x35: "ldc1", 0x36: "ldc2"}
STORE_OPCODES = {0x28: "sb", 0x29: "sh", 0x2A: "swl", 0x2B: "sw", 0x2E: "swr", 0x38: "sc",
                 0x39: "swc1", 0x3A: "swc2", 0x3D: "sdc1", 0x3E: "sdc2"}
COP1X = 0x13  # indexed floating-point loads and stores
SPECIAL, J = 0x00, 0x02
FUNCT_SYSCALL = 0x0C
NOP = 0x00000000


def opcode(word: int) -> int:
    return word >> 26


def is_syscall(word: int) -> bool:
    return opcode(word) == SPECIAL and word & 0x3F == FUNCT_SYSCALL


def registers_named(word: int) -> set[int]:
    """The register fields an instruction uses: rs and rt, and rd for register-type ones."""
    op = opcode(word)
    if op in (J, 0x03):  # j and jal carry a target, not registers
        return set()
    fields = {(word >> 21) & 0x1F, (word >> 16) & 0x1F}
    if op == SPECIAL:
        fields.add((word >> 11) & 0x1F)
    return fields


def jump_to_self(address: int) -> int:
    return (J << 26) | ((address >> 2) & 0x03FFFFFF)


def code_words(program: elf32.Elf32) -> list[tuple[int, int]]:
    """(address, instruction word) for every word of the read-execute segment."""
    code = [s for s in program.segments if s.type == elf32.PT_LOAD and s.flags & elf32.PF_X]
    words = []
    for segment in code:
        data = program.segment_bytes(segment)
        for offset in range(0, len(data) - len(data) % 4, 4):
            words.append((segment.vaddr + offset, struct.unpack_from("<I", data, offset)[0]))
    return words


def check_header(program: elf32.Elf32) -> list[str]:
    header = program.header
    if header.elf_class != elf32.ELFCLASS32 or header.data != elf32.ELFDATA2LSB:
        return [f"not ELF32 little-endian (class {header.elf_class}, data {header.data})"]
    failures = []
    if header.type != elf32.ET_EXEC:
        failures.append(f"ELF type {header.type}, not an executable")
    if header.machine != elf32.EM_MIPS:
        failures.append(f"machine {header.machine}, not MIPS")
    if header.flags & elf32.EF_MIPS_ARCH != elf32.EF_MIPS_ARCH_32:
        failures.append(f"flags {header.flags:#x}: not built for MIPS32")
    if header.flags & elf32.EF_MIPS_ABI != elf32.EF_MIPS_ABI_O32:
        failures.append(f"flags {header.flags:#x}: not the o32 ABI")
    if header.flags & (elf32.EF_MIPS_PIC | elf32.EF_MIPS_CPIC):
        failures.append(f"flags {header.flags:#x}: position-independent code")
    if header.entry != PROGRAM_BASE:
        failures.append(f"entry {header.entry:#x}, not {PROGRAM_BASE:#x}")
    return failures


def check_segments(program: elf32.Elf32) -> list[str]:
    described = ", ".join(f"(type {s.type}, vaddr {s.vaddr:#x}, filesz {s.filesz:#x}, "
                          f"memsz {s.memsz:#x}, flags {s.flags})" for s in program.segments)
    if len(program.segments) != 2 or any(s.type != elf32.PT_LOAD for s in program.segments):
        return [f"program headers are not exactly two PT_LOAD: {described}"]
    code, data = program.segments
    failures = []
    if code.flags != elf32.PF_R | elf32.PF_X:
        failures.append(f"code segment flags {code.flags}, not read-execute")
    if code.vaddr != PROGRAM_BASE:
        failures.append(f"code segment at {code.vaddr:#x}, not {PROGRAM_BASE:#x}")
    if code.filesz == 0 or code.filesz != code.memsz:
        failures.append(f"code segment sizes: file {code.filesz:#x}, memory {code.memsz:#x}")
    if code.offset + code.filesz > len(program.image):
        failures.append("code segment runs past the end of the file")
    if data.flags != elf32.PF_R | elf32.PF_W:
        failures.append(f"second segment flags {data.flags}, not read-write")
    if data.filesz != 0 or data.memsz != 0:
        failures.append(f"read-write segment not empty: file {data.filesz:#x}, "
                        f"memory {data.memsz:#x}")
    return failures


def check_start_symbol(program: elf32.Elf32) -> list[str]:
    starts = [s for s in program.symbols if s.name == "_start"]
    if len(starts) != 1:
        return [f"{len(starts)} symbols named _start"]
    start = starts[0]
    failures = []
    if start.value != PROGRAM_BASE:
        failures.append(f"_start at {start.value:#x}, not at the first byte of the code")
    if start.type != elf32.STT_FUNC or start.binding != elf32.STB_GLOBAL:
        failures.append(f"_start is not a global function (type {start.type}, "
                        f"binding {start.binding})")
    return failures


def check_common_code(words: list[tuple[int, int]]) -> list[str]:
    failures = []
    for address, word in words:
        if is_syscall(word):
            failures.append(f"syscall at {address:#x}")
        if SP in registers_named(word):
            failures.append(f"instruction {word:#010x} at {address:#x} uses the stack pointer")
    return failures


def memory_accesses(words: list[tuple[int, int]]) -> list[tuple[int, str]]:
    accesses = []
    for address, word in words:
        op = opcode(word)
        name = LOAD_OPCODES.get(op) or STORE_OPCODES.get(op) or ("cop1x" if op == COP1X else None)
        if name:
            accesses.append((address, name))
    return accesses


def check_letter_code(words: list[tuple[int, int]]) -> list[str]:
    accesses = memory_accesses(words)
    failures = [f"{name} at {address:#x}: a letter program only stores single bytes"
                for address, name in accesses if name != "sb"]
    if not any(name == "sb" for _, name in accesses):
        failures.append("no byte store at all")
    return failures


def check_idle_code(words: list[tuple[int, int]]) -> list[str]:
    failures = [f"{name} at {address:#x}: the idle loop touches no memory"
                for address, name in memory_accesses(words)]
    if len(words) < 2 or words[0] != (PROGRAM_BASE, jump_to_self(PROGRAM_BASE)):
        failures.append("the first instruction is not a jump to itself")
    elif words[1][1] != NOP:
        failures.append(f"the delay slot holds {words[1][1]:#010x}, not a nop")
    return failures


def check_image(image: bytes, kind: str) -> list[str]:
    """Returns every way `image` differs from a stand-alone program of `kind`."""
    try:
        program = elf32.parse(image)
    except elf32.ElfError as error:
        return [str(error)]
    failures = check_header(program)
    if failures and not program.segments:
        return failures
    failures += check_segments(program)
    failures += check_start_symbol(program)
    words = code_words(program)
    failures += check_common_code(words)
    failures += check_letter_code(words) if kind == "letter" else check_idle_code(words)
    return failures


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--kind", choices=["letter", "idle"], required=True)
    parser.add_argument("image")
    arguments = parser.parse_args(argv)
    failures = check_image(Path(arguments.image).read_bytes(), arguments.kind)
    name = Path(arguments.image).name
    if failures:
        print(f"FAIL {name}:")
        for failure in failures:
            print(f"  - {failure}")
        return 1
    print(f"PASS {name}: {arguments.kind} program image")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
