// spin [MILLIONS]: keeps the processor busy for MILLIONS million rounds of an
// empty loop, or forever, reading nothing: a program to end with Ctrl-C, or
// to type ahead while it runs.
#include "programs/bin/tool.h"

namespace {

constexpr uint32_t ROUNDS_PER_UNIT = 1000000;
constexpr uint32_t UNITS_MAX = 4000; // the rounds fit 32 bits

// A decimal count from 1 to UNITS_MAX, or 0.
uint32_t parse_units(const char *text) {
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(*text - '0');
        if (value > UNITS_MAX) return 0;
    }
    return value;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        rt::errorf("usage: spin [MILLIONS]\n");
        return EXIT_USAGE;
    }
    uint32_t units = argc == 2 ? parse_units(argv[1]) : 0;
    if (argc == 2 && units == 0) {
        rt::errorf("spin: %s: not a count from 1 to %u\n", argv[1], UNITS_MAX);
        return EXIT_USAGE;
    }
    // The empty asm keeps the loop from being folded away, the count in a register.
    uint32_t rounds = units * ROUNDS_PER_UNIT;
    for (uint32_t round = 0; argc == 1 || round < rounds; ++round) asm volatile("" : "+r"(round));
    return EXIT_OK;
}
