// What spawn needs to know before it builds a new environment, kept apart
// from the board so it can be tested anywhere: which parts of an ELF file go
// where (every check a hostile file could fail), and the top stack page
// holding argc and argv.
#pragma once

#include <cstdint>

#include "abi/memory_map.h"

constexpr uint32_t PROGRAM_SEGMENTS_MAX = 8;
constexpr uint32_t PROGRAM_STACK_PAGES = 4;               // as the kernel gives boot programs
constexpr uint32_t PROGRAM_ARGUMENTS_MAX = PAGE_SIZE / 2; // bytes of strings and pointers

struct ProgramSegment {
    uint32_t offset; // in the file
    uint32_t vaddr;
    uint32_t file_size;
    uint32_t mem_size; // the bytes past file_size read as zero
    bool writable;
};

struct ProgramImage {
    uint32_t entry;
    uint32_t count;
    ProgramSegment segments[PROGRAM_SEGMENTS_MAX];
};

constexpr uint32_t ELF_HEADER_SIZE = 52;

// How many bytes from the start of the file read_program_image needs, given
// the first `header_size` of them (ELF_HEADER_SIZE, or the whole file when it
// is shorter): through the last program header the ELF header names, but no
// more than a page and no more than the file. What it does not check,
// read_program_image does.
uint32_t program_head_size(const uint8_t *header, uint32_t header_size, uint32_t file_size);

// Reads the loadable segments of a mipsel ELF executable from its first
// `head_size` bytes (the program headers must lie within them); the file is
// `file_size` bytes long. Every segment must lie within the file and within
// [USER_VA_LOW, va_limit), no two may share a page, and the entry must lie in
// one. Returns 0, or ERR_NOT_EXEC.
int32_t read_program_image(const uint8_t *head, uint32_t head_size, uint32_t file_size,
                           uint32_t va_limit, ProgramImage *image);

struct ArgumentLayout {
    uint32_t sp;      // the program's stack pointer (8-byte aligned)
    uint32_t argc;    // the program's a0
    uint32_t argv_va; // its a1: argc pointers, then a null one
};

// Writes argv's strings and pointer array into `page`, the page that the new
// program sees at page_va (its top stack page). Returns 0, or ERR_INVALID
// when they take more than PROGRAM_ARGUMENTS_MAX bytes.
int32_t lay_out_arguments(const char *const argv[], uint8_t (&page)[PAGE_SIZE], uint32_t page_va,
                          ArgumentLayout *layout);
