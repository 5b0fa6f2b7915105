// The ELF32 records the program loader reads.
#pragma once

#include <cstdint>

// Mirrors the ELF32 file and program headers field for field, with the constants their fields are
// compared against.
struct Elf32Header {
    uint8_t ident[16];
    uint16_t type;
    uint16_t machine;
    uint32_t version;
    uint32_t entry;
    uint32_t phoff;
    uint32_t shoff;
    uint32_t flags;
    uint16_t ehsize;
    uint16_t phentsize;
    uint16_t phnum;
    uint16_t shentsize;
    uint16_t shnum;
    uint16_t shstrndx;
};

struct Elf32ProgramHeader {
    uint32_t type;
    uint32_t offset;
    uint32_t vaddr;
    uint32_t paddr;
    uint32_t filesz;
    // May exceed filesz: the bytes beyond it are zero in memory.
    uint32_t memsz;
    uint32_t flags;
    uint32_t align;
};

// No padding may creep in: 16 + 2*2 + 5*4 + 6*2 = 52.
static_assert(sizeof(Elf32Header) == 52);
static_assert(sizeof(Elf32ProgramHeader) == 32);

constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PF_X = 0x1;
constexpr uint32_t PF_W = 0x2;
