// Spins without end and touches no memory.

// The section puts _start at the first byte of the image (see program.ld).
// Written in assembly because the loop must be exactly a jump to itself with
// a nop in its delay slot, and an empty C++ loop is not a defined program.
extern "C" [[noreturn]] [[gnu::section(".text.start")]] void _start() {
    asm volatile(".set push\n"
                 ".set noreorder\n"
                 "1:  j 1b\n"
                 "    nop\n"
                 ".set pop");
    __builtin_unreachable();
}
