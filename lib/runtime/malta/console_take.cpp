// The plain terminal: each byte is echoed and delivered as typed.
#include "lib/runtime/console_take.h"

#include "lib/trapstubs.h"

uint32_t console_take(char typed, char (&delivered)[CONSOLE_TAKE_MAX]) {
    syscall_print_cons(reinterpret_cast<uint32_t>(&typed), 1);
    delivered[0] = typed;
    return 1;
}
