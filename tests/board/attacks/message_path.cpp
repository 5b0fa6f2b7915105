// The message calls' own trap path reads the caller's stack and the records
// itself; whatever a sender makes of its stack pointer, the call ends as the
// C handlers decide: a stack outside the user range is refused, one the
// caller cannot read ends the caller, the words at a page's end or across
// two pages are read, and the kernel's bits of perm never reach the
// receiver. A child makes each call with a stack pointer of its choosing
// (trap_with_stack) while this program waits for its message with an alarm
// set, so that a call which delivered nothing shows as the alarm. The page
// the kernel noted the words in follows the caller's mappings.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/runtime/io.h"
#include "lib/runtime/process.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

extern "C" int32_t trap_with_stack(uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3,
                                   uint32_t sp);

namespace {

constexpr uint32_t PAGES_VA = 0x30000000; // two pages mapped, then none
constexpr uint32_t UNMAPPED_VA = PAGES_VA + 2 * PAGE_SIZE;
constexpr uint32_t VALUE = 0x5e11d;
constexpr uint32_t ALARM_MS = 300;
// perm as a sender might give it: writable, with bits only the kernel sets.
constexpr uint32_t PERM = PTE_DIRTY | PTE_GLOBAL | 0xfffff000u;

const volatile Env &env_of(uint32_t id) {
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    return envs[envx(id)];
}

struct Case {
    const char *what;
    uint32_t words_va; // where sp + 16 points
    int32_t result;    // the call's result, or EXIT_CODE_FAULT for a caller ended
    uint32_t dstva = 0;
};

// The child's call: the words at words_va are PERM and the case's dstva
// (put there first, where the pages are mapped).
[[noreturn]] void child_calls(uint32_t number, uint32_t parent, uint32_t words_va) {
    // Until the parent waits: the fast path needs a receiver waiting.
    while (env_of(parent).ipc_receiving != 1) syscall_yield();
    int32_t r = trap_with_stack(number, parent, VALUE, 0, words_va - 16);
    if (r == 0 && number == SYS_IPC_SEND_RECV) {
        // It waited for an answer and got one.
        const volatile Env &me = env_of(static_cast<uint32_t>(syscall_getenvid()));
        r = me.ipc_from == parent && me.ipc_value == VALUE + 1 ? 0 : -100;
    }
    rt::exit(r);
}

void run_case(uint32_t number, const char *call_name, const Case &c) {
    uint32_t self = static_cast<uint32_t>(syscall_getenvid());
    if (c.words_va >= PAGES_VA && c.words_va + 8 <= UNMAPPED_VA && c.words_va % 4 == 0) {
        auto *words = reinterpret_cast<uint32_t *>(c.words_va);
        words[0] = PERM;
        words[1] = c.dstva;
    }
    int32_t child = rt::fork();
    if (child == 0) child_calls(number, self, c.words_va);
    syscall_set_alarm(ALARM_MS);
    syscall_ipc_recv(0);
    const volatile Env &me = env_of(self);
    bool delivered = me.ipc_from == static_cast<uint32_t>(child);
    uint32_t perm = me.ipc_perm;
    uint32_t value = me.ipc_value;
    if (delivered) {
        syscall_set_alarm(0);
        if (number == SYS_IPC_SEND_RECV) {
            while (syscall_ipc_try_send(static_cast<uint32_t>(child), VALUE + 1, 0, 0) ==
                   ERR_NOT_RECEIVING)
                syscall_yield();
        }
    }
    int32_t code = 0;
    rt::wait(child, &code);
    rt::printf("  (%s, %s: code %d, %s)\n", call_name, c.what, code,
               delivered ? "delivered" : "nothing delivered");
    check(c.what, code, c.result);
    bool should_deliver = c.result == 0;
    check("  and the message came only with a result of 0", delivered, should_deliver);
    if (delivered) {
        check("  with its value", static_cast<int32_t>(value), static_cast<int32_t>(VALUE));
        check("  and perm without the kernel's bits", static_cast<int32_t>(perm),
              static_cast<int32_t>(PTE_DIRTY | PTE_VALID));
    }
}

// What the parent received: the value's perm, or ~0 when only the alarm came.
uint32_t receive_from(int32_t child) {
    syscall_set_alarm(ALARM_MS);
    syscall_ipc_recv(0);
    const volatile Env &me = env_of(static_cast<uint32_t>(syscall_getenvid()));
    if (me.ipc_from != static_cast<uint32_t>(child)) return ~0u;
    syscall_set_alarm(0);
    return me.ipc_perm;
}

// The kernel notes the page a caller's stack words were last read from; a
// page mapped in its place, or none, is what the next call reads.
void check_noted_page_follows_changes() {
    uint32_t self = static_cast<uint32_t>(syscall_getenvid());
    auto *words = reinterpret_cast<uint32_t *>(PAGES_VA);
    words[0] = PERM;
    words[1] = 0;
    int32_t child = rt::fork();
    if (child == 0) {
        while (env_of(self).ipc_receiving != 1) syscall_yield();
        trap_with_stack(SYS_IPC_TRY_SEND, self, VALUE, 0, PAGES_VA - 16);
        // A fresh page there: its words are 0.
        syscall_mem_alloc(0, PAGES_VA, PTE_VALID | PTE_DIRTY);
        while (env_of(self).ipc_receiving != 1) syscall_yield();
        trap_with_stack(SYS_IPC_TRY_SEND, self, VALUE, 0, PAGES_VA - 16);
        syscall_mem_unmap(0, PAGES_VA);
        while (env_of(self).ipc_receiving != 1) syscall_yield();
        trap_with_stack(SYS_IPC_TRY_SEND, self, VALUE, 0, PAGES_VA - 16);
        rt::exit(0);
    }
    check("a first call reads perm from the page", static_cast<int32_t>(receive_from(child)),
          static_cast<int32_t>(PTE_DIRTY | PTE_VALID));
    check("a page mapped in its place is read next", static_cast<int32_t>(receive_from(child)),
          static_cast<int32_t>(PTE_VALID));
    check("with the page unmapped nothing is sent", static_cast<int32_t>(receive_from(child)), -1);
    int32_t code = 0;
    rt::wait(child, &code);
    check("  and the caller is ended", code, EXIT_CODE_FAULT);
}

// A page sent along with the send and receive in one call: mapped anew, then
// again where it already is (the kernel's own path), asked writable of a
// page the sender may only read, and to a receiver that wants none. The
// receiver learns from its record whether a page came and reads it.
void check_pages_along() {
    constexpr uint32_t SRC_VA = 0x31000000, READ_ONLY_VA = 0x31001000, DST_VA = 0x32000000;
    constexpr uint32_t MARK = 0x6a6b6c6d;
    struct Send {
        const char *what;
        uint32_t srcva, perm, dstva; // dstva: where this program receives
        int32_t result;
        bool page_came;
    } sends[] = {
        {"a page mapped anew", SRC_VA, PTE_VALID, DST_VA, 0, true},
        {"the same page where it already is", SRC_VA, PTE_VALID, DST_VA, 0, true},
        {"and again", SRC_VA, PTE_VALID, DST_VA, 0, true},
        {"writable, of a page the sender may only read", READ_ONLY_VA, PTE_VALID | PTE_DIRTY,
         DST_VA, ERR_INVALID, false},
        {"to a receiver that wants no page", SRC_VA, PTE_VALID, 0, 0, false},
    };
    uint32_t self = static_cast<uint32_t>(syscall_getenvid());
    int32_t child = rt::fork();
    if (child == 0) {
        syscall_mem_alloc(0, SRC_VA, PTE_VALID | PTE_DIRTY);
        *reinterpret_cast<volatile uint32_t *>(SRC_VA) = MARK;
        syscall_mem_alloc(0, READ_ONLY_VA, PTE_VALID | PTE_DIRTY);
        syscall_mem_map(0, READ_ONLY_VA, 0, READ_ONLY_VA, PTE_VALID);
        int32_t wrong = 0;
        for (const Send &s : sends) {
            while (env_of(self).ipc_receiving != 1) syscall_yield();
            int32_t r = syscall_ipc_send_recv(self, VALUE, s.srcva, s.perm, 0);
            wrong += r != s.result;
        }
        rt::exit(wrong);
    }
    const volatile Env &me = env_of(self);
    for (const Send &s : sends) {
        syscall_ipc_recv(s.dstva);
        check(s.what, me.ipc_from == static_cast<uint32_t>(child) && me.ipc_value == VALUE, 1);
        bool came = (me.flags & ENV_FLAG_IPC_PAGE) != 0;
        check("  a page came as it should", came, s.page_came);
        if (came) {
            check("  the sender's page", *reinterpret_cast<volatile uint32_t *>(DST_VA) == MARK, 1);
        }
        if (s.result == 0) {
            while (syscall_ipc_try_send(static_cast<uint32_t>(child), 0, 0, 0) == ERR_NOT_RECEIVING)
                syscall_yield();
        }
    }
    int32_t code = -1;
    rt::wait(child, &code);
    check("each send and receive had the result it should", code, 0);
}

} // namespace

int main() {
    check("two pages mapped",
          syscall_mem_alloc(0, PAGES_VA, PTE_VALID | PTE_DIRTY) |
              syscall_mem_alloc(0, PAGES_VA + PAGE_SIZE, PTE_VALID | PTE_DIRTY),
          0);
    const Case cases[] = {
        {"words at the start of a page", PAGES_VA, 0},
        {"words at the end of a page", PAGES_VA + PAGE_SIZE - 8, 0},
        {"words across two mapped pages", PAGES_VA + PAGE_SIZE - 4, 0},
        {"words across into an unmapped page", PAGES_VA + 2 * PAGE_SIZE - 4, EXIT_CODE_FAULT},
        {"words in an unmapped page", UNMAPPED_VA, EXIT_CODE_FAULT},
        {"words not aligned", PAGES_VA + 2, EXIT_CODE_FAULT},
        {"words at the top of the user range", USER_VA_TOP - 4, ERR_INVALID},
        {"words in the environment array", USER_ENVS + 0x100, ERR_INVALID},
        {"words in the kernel", KSEG0 + 0x1000, ERR_INVALID},
        {"words below the user range", USER_VA_LOW - 8, ERR_INVALID},
    };
    for (const Case &c : cases) run_case(SYS_IPC_TRY_SEND, "try_send", c);
    for (const Case &c : cases) run_case(SYS_IPC_SEND_RECV, "send_recv", c);
    // The receive half's own address is checked before anything is sent.
    run_case(SYS_IPC_SEND_RECV, "send_recv",
             {"a destination above the user range", PAGES_VA, ERR_INVALID, USER_VA_TOP});
    check_noted_page_follows_changes();
    check_pages_along();
    return checks_verdict("attack_message_path");
}
