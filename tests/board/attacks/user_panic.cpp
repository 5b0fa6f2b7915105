// Attack: stop the whole machine with sys_panic from an ordinary program.
// The program must end alone, with its message on the console, and the
// kernel go on serving the programs beside it.
#include <cstdint>

#include "lib/trapstubs.h"

int main() {
    syscall_panic(reinterpret_cast<uint32_t>("attack_user_panic: stop the machine"));
}
