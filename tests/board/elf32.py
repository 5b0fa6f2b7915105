"""A small reader for 32-bit little-endian ELF executables: header, program headers, symbols."""

import struct
from dataclasses import dataclass

ELF_MAGIC = b"\x7fELF"
ELFCLASS32 = 1
ELFDATA2LSB = 1
ET_EXEC = 2
EM_MIPS = 8

PT_LOAD = 1
PF_X, PF_W, PF_R = 1, 2, 4

SHT_SYMTAB = 2
STT_FUNC = 2
STB_GLOBAL = 1

EF_MIPS_NOREORDER = 0x00000001
EF_MIPS_PIC = 0x00000002
EF_MIPS_CPIC = 0x00000004
EF_MIPS_ABI = 0x0000F000
EF_MIPS_ABI_O32 = 0x00001000
EF_MIPS_ARCH = 0xF0000000
EF_MIPS_ARCH_32 = 0x50000000


class ElfError(Exception):
    pass


@dataclass
class Header:
    elf_class: int
    data: int
    type: int
    machine: int
    entry: int
    flags: int


@dataclass
class Segment:
    type: int
    offset: int
    vaddr: int
    filesz: int
    memsz: int
    flags: int
    align: int


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    type: int
    binding: int


@dataclass
class Elf32:
    image: bytes
    header: Header
    segments: list[Segment]
    symbols: list[Symbol]

    def segment_bytes(self, segment: Segment) -> bytes:
        return self.image[segment.offset:segment.offset + segment.filesz]


def unpack(image: bytes, layout: str, offset: int) -> tuple:
    try:
        return struct.unpack_from("<" + layout, image, offset)
    except struct.error as error:
        raise ElfError(f"truncated at offset {offset:#x}: {error}") from None


def parse(image: bytes) -> Elf32:
    if image[:4] != ELF_MAGIC:
        raise ElfError("not an ELF file")
    elf_class, data = image[4], image[5]
    if elf_class != ELFCLASS32 or data != ELFDATA2LSB:
        # The rest of the layout below is that of ELF32 little-endian only.
        header = Header(elf_class, data, 0, 0, 0, 0)
        return Elf32(image, header, [], [])
    (e_type, e_machine, _version, e_entry, e_phoff, e_shoff, e_flags, _ehsize, e_phentsize,
     e_phnum, e_shentsize, e_shnum, _shstrndx) = unpack(image, "HHIIIIIHHHHHH", 16)
    header = Header(elf_class, data, e_type, e_machine, e_entry, e_flags)

    segments = []
    for index in range(e_phnum):
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz, p_flags, p_align = unpack(
            image, "IIIIIIII", e_phoff + index * e_phentsize)
        segments.append(Segment(p_type, p_offset, p_vaddr, p_filesz, p_memsz, p_flags, p_align))

    sections = [unpack(image, "IIIIIIIIII", e_shoff + index * e_shentsize)
                for index in range(e_shnum)]
    symbols = []
    for _name, sh_type, _flags, _addr, sh_offset, sh_size, sh_link, _info, _align, sh_entsize \
            in sections:
        if sh_type != SHT_SYMTAB:
            continue
        strings_offset = sections[sh_link][4]
        for entry in range(sh_offset, sh_offset + sh_size, sh_entsize):
            st_name, st_value, st_size, st_info, _other, _shndx = unpack(image, "IIIBBH", entry)
            name_end = image.index(b"\0", strings_offset + st_name)
            name = image[strings_offset + st_name:name_end].decode("latin-1")
            symbols.append(Symbol(name, st_value, st_size, st_info & 0xF, st_info >> 4))
    return Elf32(image, header, segments, symbols)


def read(path: str) -> Elf32:
    with open(path, "rb") as file:
        return parse(file.read())
