// text_victim: a running program whose code and constants others would
// rewrite. Spawned from the disk (its code pages are the file server's cached
// blocks of its file), it sums its code and read-only data, waits for a
// message, sums them again and reports whether they are as loaded.
#include <cstdint>

#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "tests/board/board_checks.h"

// The read-execute segment runs from _start (the first byte of the program)
// to the start of .init_array, past the read-only data (user.ld).
extern "C" const uint8_t _start[];
extern "C" const uint8_t __init_array_start[];

// What an attacker looks for in the file.
const char CONSTANT[] = "text_victim constant 5f3759df";

namespace {

uint32_t sum_of_code_and_constants() {
    uint32_t h = 2166136261u;
    auto end = reinterpret_cast<uintptr_t>(__init_array_start);
    for (auto p = reinterpret_cast<uintptr_t>(_start); p < end; p++) {
        h = (h ^ *reinterpret_cast<const volatile uint8_t *>(p)) * 16777619u;
    }
    return h;
}

} // namespace

int main() {
    uint32_t before = sum_of_code_and_constants();
    rt::printf("text_victim: running, %u bytes of code and constants, \"%s\"\n",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__init_array_start) -
                                     reinterpret_cast<uintptr_t>(_start)),
               CONSTANT);
    uint32_t from = 0;
    ipc_recv(&from, 0, nullptr);
    uint32_t after = sum_of_code_and_constants();
    rt::printf("text_victim: now \"%s\"\n", CONSTANT);
    check("code and constants as loaded", after == before, 1);
    return checks_verdict("text_victim");
}
