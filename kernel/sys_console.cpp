// Console, identity, scheduling and panic calls.
#include <cstdint>

#include "abi/errors.h"
#include "abi/memory_map.h"
#include "kernel/arch/arch.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"
#include "kernel/core/sched.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

void sys_putchar(int32_t c) {
    printcharc(static_cast<char>(static_cast<int8_t>(c)));
}

int32_t sys_print_cons(uint32_t s, uint32_t num) {
    if (s + num > USER_VA_TOP) return ERR_INVALID;
    if (s >= USER_VA_TOP) return ERR_INVALID;
    if (static_cast<int32_t>(num) < 0) return ERR_INVALID;
    // Any address below USER_VA_TOP may be printed from, as far as the caller
    // has it mapped; the copy ends the caller if it has not.
    char chunk[64];
    for (uint32_t done = 0; done < num;) {
        uint32_t n = num - done < sizeof chunk ? num - done : sizeof chunk;
        copy_from_user(chunk, s + done, n);
        for (uint32_t i = 0; i < n; i++) printcharc(chunk[i]);
        done += n;
    }
    return 0;
}

uint32_t sys_getenvid() {
    return curenv->id;
}

void sys_yield() {
    schedule(1);
}

int32_t sys_cgetc() {
    return scancharc();
}

namespace {

constexpr uint32_t PANIC_MESSAGE_MAX = 1024;

// The message of a panicking program, read as far as it can be: from kernel
// memory at KSEG0, elsewhere from the caller's address space.
void read_panic_message(uint32_t va, char (&text)[PANIC_MESSAGE_MAX]) {
    const char *kernel_text = va == KSEG0 ? static_cast<const char *>(arch_pa_to_kva(0)) : nullptr;
    uint32_t i = 0;
    for (; i + 1 < PANIC_MESSAGE_MAX; i++) {
        if (kernel_text) {
            text[i] = kernel_text[i];
        } else {
            if (!arch_user_access_ok(va + i, 1, false)) break;
            text[i] = *reinterpret_cast<const char *>(va + i);
        }
        if (text[i] == '\0') return;
    }
    text[i] = '\0';
}

// The message kept to one console line: a control character (a line break,
// an escape sequence's start) shows as '?'.
void one_line(char *text) {
    for (; *text; text++) {
        auto c = static_cast<unsigned char>(*text);
        if (c < ' ' || c == 0x7f) *text = '?';
    }
}

} // namespace

void sys_panic(uint32_t msg) {
    // A message pointer into the kernel segment is clamped to its first byte.
    if (msg > KSEG0) msg = KSEG0;
    char text[PANIC_MESSAGE_MAX];
    read_panic_message(msg, text);
    // Only a program the boot configuration trusted with kernel mode, which
    // could stop the board anyway, stops it; any other ends alone.
    if (curenv->flags & ENV_FLAG_KERNEL_MODE) _panic("kerngate", 350, "sys_panic", "%s", text);
    one_line(text);
    printk("[%08x] panic: %s\n", curenv->id, text);
    env_end(curenv, EXIT_CODE_FAULT);
    schedule(1); // (env_end has done so already: curenv has ended)
}
