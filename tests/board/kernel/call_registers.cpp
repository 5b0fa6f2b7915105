// Every register but v0 comes back from a system call as the caller left it,
// whichever way the kernel served the call: the light path of the simple
// calls (which saves only what the kernel's own code may change), the full
// one, a send to a receiver that waits and one that fails, a receive that
// switches to another environment and back, the send and receive in one
// call, a yield, and a call made while
// the timer keeps taking the processor. Each call goes through
// call_keeping_registers (call_registers.S), which fills every register with
// a pattern of its own first and records them all after the trap.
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

namespace {

// The call as call_keeping_registers reads it: number, arguments 1-5, and the
// rounds to spin with the patterns in place before trapping.
struct CallRecord {
    uint32_t number, a1, a2, a3, a4, a5, spin;
};
static_assert(sizeof(CallRecord) == 28);

constexpr uint32_t SEEN_WORDS = 35; // registers 0-31, hi, lo, sp before the trap
constexpr uint32_t SEEN_HI = 32, SEEN_LO = 33, SEEN_SP = 34;

constexpr uint32_t pattern(uint32_t n) {
    return 0x5a000000 + n * 0x10203;
}

} // namespace

extern "C" void call_keeping_registers(const CallRecord *call, uint32_t (&seen)[SEEN_WORDS]);

namespace {

constexpr uint32_t PAGE_VA = 0x20000000;
constexpr uint32_t ROUNDS = 200;          // messages each way
constexpr uint32_t SPIN_ROUNDS = 1000000; // about a timer tick of spinning
constexpr uint32_t TICKS_WANTED = 5;
// A bound only if the timer stops. Without -icount QEMU's timer may tick
// far less often than the guest's instructions would say.
constexpr uint32_t SPIN_CALLS_MAX = 20000;

// The registers that differ after the call from what the caller relies on
// (bit n for register n, bit 0 for hi or lo, which no register 0 can be):
// every one but v0, k0 and k1. The call's result, v0, goes to *result.
uint32_t call(const CallRecord &c, int32_t *result = nullptr) {
    uint32_t seen[SEEN_WORDS] = {};
    call_keeping_registers(&c, seen);
    uint32_t wrong = 0;
    for (uint32_t n = 1; n < 32; n++) {
        if (n == 2 || n == 26 || n == 27) continue;
        uint32_t expected = n == 4    ? c.number
                            : n == 5  ? c.a1
                            : n == 6  ? c.a2
                            : n == 7  ? c.a3
                            : n == 29 ? seen[SEEN_SP]
                                      : pattern(n);
        if (seen[n] != expected) wrong |= 1u << n;
    }
    if (seen[SEEN_HI] != 0x12345678u || seen[SEEN_LO] != 0x9abcdef0u) wrong |= 1;
    if (result) *result = static_cast<int32_t>(seen[2]);
    return wrong;
}

// A FAIL line naming the registers, when some differ.
void check_kept(const char *what, uint32_t wrong) {
    if (wrong) rt::printf("FAIL - %s: registers %08x changed\n", what, wrong);
    check(what, wrong != 0, 0);
}

void check_call(const char *what, const CallRecord &c, int32_t expected) {
    int32_t result;
    uint32_t wrong = call(c, &result);
    check_kept(what, wrong);
    rt::printf("  (%s: result %d)\n", what, result);
    check("  and its result", result, expected);
}

// The simple calls one by one, arguments in registers and on the stack,
// results that succeed and that fail, and calls the full path serves.
void check_single_calls() {
    auto self = static_cast<uint32_t>(syscall_getenvid());
    check_call("getenvid keeps the registers", {SYS_GETENVID, 0, 0, 0, 0, 0, 0},
               static_cast<int32_t>(self));
    check_call("mem_alloc keeps the registers",
               {SYS_MEM_ALLOC, 0, PAGE_VA, PTE_VALID | PTE_DIRTY, 0, 0, 0}, 0);
    // Arguments 4 and 5 from the stack.
    check_call("mem_map (five arguments) keeps the registers",
               {SYS_MEM_MAP, 0, PAGE_VA, 0, PAGE_VA + PAGE_SIZE, PTE_VALID, 0}, 0);
    check_call("mem_map refused keeps the registers",
               {SYS_MEM_MAP, 0, PAGE_VA + 2 * PAGE_SIZE, 0, PAGE_VA, PTE_VALID, 0}, ERR_INVALID);
    check_call("mem_unmap keeps the registers", {SYS_MEM_UNMAP, 0, PAGE_VA + PAGE_SIZE, 0, 0, 0, 0},
               0);
    check_call("print_cons of nothing keeps the registers",
               {SYS_PRINT_CONS, PAGE_VA, 0, 0, 0, 0, 0}, 0);
    check_call("set_alarm keeps the registers", {SYS_SET_ALARM, 0, 0, 0, 0, 0, 0}, 0);
    check_call("a send to no environment keeps the registers",
               {SYS_IPC_TRY_SEND, 0x7fffffff, 1, 0, 0, 0, 0}, ERR_BAD_ENV);
    check_call("a receive refused keeps the registers", {SYS_IPC_RECV, USER_VA_TOP, 0, 0, 0, 0, 0},
               ERR_INVALID);
    check_call("a call with no number keeps the registers", {SYSCALL_COUNT + 7, 1, 2, 3, 4, 5, 0},
               ERR_NO_SUCH_CALL);
    // Alone among the runnable (the file server waits): the yield comes back.
    check_kept("yield keeps the registers", call({SYS_YIELD, 0, 0, 0, 0, 0, 0}));
    syscall_mem_unmap(0, PAGE_VA);
}

// Sends value to id until it is delivered; the failed tries, all checked.
uint32_t send_checked(uint32_t id, uint32_t value, uint32_t &wrong, uint32_t &refused) {
    for (;;) {
        int32_t r;
        wrong |= call({SYS_IPC_TRY_SEND, id, value, 0, PTE_VALID, 0, 0}, &r);
        if (r != ERR_NOT_RECEIVING) return static_cast<uint32_t>(r);
        refused++;
        wrong |= call({SYS_YIELD, 0, 0, 0, 0, 0, 0});
    }
}

// Receives through the checked call; the value, or ~0 when the call failed.
uint32_t recv_checked(uint32_t &wrong, uint32_t &from) {
    int32_t r;
    wrong |= call({SYS_IPC_RECV, 0, 0, 0, 0, 0, 0}, &r);
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &me = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    from = me.ipc_from;
    return r == 0 ? me.ipc_value : ~0u;
}

// A child answers each value with the next one; both sides check every call:
// sends that find the other waiting (and switch to it when the sender then
// waits), sends refused because it does not, receives that switch.
void check_message_pair() {
    int32_t child = rt::fork();
    if (child == 0) {
        uint32_t wrong = 0, refused = 0, bad = 0;
        for (uint32_t i = 0; i < ROUNDS; i++) {
            uint32_t from;
            uint32_t value = recv_checked(wrong, from);
            bad += value != 2 * i;
            bad += send_checked(from, value + 1, wrong, refused) != 0;
        }
        if (wrong) rt::printf("FAIL - the child's calls changed registers %08x\n", wrong);
        rt::exit(wrong != 0 || bad != 0);
    }
    uint32_t wrong = 0, refused = 0, bad = 0;
    for (uint32_t i = 0; i < ROUNDS; i++) {
        bad += send_checked(static_cast<uint32_t>(child), 2 * i, wrong, refused) != 0;
        uint32_t from;
        bad += recv_checked(wrong, from) != 2 * i + 1;
        bad += from != static_cast<uint32_t>(child);
    }
    int32_t code = -1;
    rt::wait(child, &code);
    rt::printf("call_registers: %u messages each way, %u sends refused\n", ROUNDS, refused);
    check_kept("sends, refused sends and receives keep the registers", wrong);
    check("every message arrived in order from the child", static_cast<int32_t>(bad), 0);
    check("and the child's calls kept its registers", code, 0);
    // A refusal too, made sure of: a child that never receives.
    int32_t deaf = rt::fork();
    if (deaf == 0) {
        for (;;) syscall_yield();
    }
    check_call("a send refused keeps the registers",
               {SYS_IPC_TRY_SEND, static_cast<uint32_t>(deaf), 1, 0, 0, 0, 0}, ERR_NOT_RECEIVING);
    syscall_env_destroy(static_cast<uint32_t>(deaf));
    rt::wait(deaf);
}

// Sends value to id and waits for the answer in one call, until the send is
// delivered; the answer's value.
uint32_t send_recv_checked(uint32_t id, uint32_t value, uint32_t &wrong, uint32_t &from) {
    for (;;) {
        int32_t r;
        wrong |= call({SYS_IPC_SEND_RECV, id, value, 0, PTE_VALID, 0, 0}, &r);
        if (r == 0) break;
        if (r != ERR_NOT_RECEIVING) return ~0u;
        wrong |= call({SYS_YIELD, 0, 0, 0, 0, 0, 0});
    }
    const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    const volatile Env &me = envs[envx(static_cast<uint32_t>(syscall_getenvid()))];
    from = me.ipc_from;
    return me.ipc_value;
}

// The same exchange with the send and the receive in one call on both sides:
// each call switches to the other side straight away.
void check_send_recv_pair() {
    int32_t child = rt::fork();
    if (child == 0) {
        uint32_t wrong = 0, refused = 0, bad = 0, from;
        uint32_t value = recv_checked(wrong, from);
        for (uint32_t i = 0; i + 1 < ROUNDS; i++) {
            bad += value != 2 * i;
            value = send_recv_checked(from, value + 1, wrong, from);
        }
        bad += send_checked(from, value + 1, wrong, refused) != 0;
        if (wrong) rt::printf("FAIL - the child's calls changed registers %08x\n", wrong);
        rt::exit(wrong != 0 || bad != 0);
    }
    uint32_t wrong = 0, bad = 0;
    for (uint32_t i = 0; i < ROUNDS; i++) {
        uint32_t from;
        bad += send_recv_checked(static_cast<uint32_t>(child), 2 * i, wrong, from) != 2 * i + 1;
        bad += from != static_cast<uint32_t>(child);
    }
    int32_t code = -1;
    rt::wait(child, &code);
    check_kept("sends and receives in one call keep the registers", wrong);
    check("every answer arrived in order from the child", static_cast<int32_t>(bad), 0);
    check("and the child's calls kept its registers", code, 0);
    check_call("a send and receive to no environment keeps the registers",
               {SYS_IPC_SEND_RECV, 0x7fffffff, 1, 0, 0, 0, 0}, ERR_BAD_ENV);
}

// Calls made after spinning with the patterns in place, while a child spins
// too: the timer interrupts the spin and switches to the child and back, and
// the registers survive that as well as the call.
void check_timer_interrupts() {
    int32_t spinner = rt::fork();
    if (spinner == 0) {
        for (;;) {
        }
    }
    EnvInfo before{}, now{};
    syscall_get_env_info(0, reinterpret_cast<uint32_t>(&before));
    uint32_t wrong = 0;
    uint32_t calls = 0;
    // Until the timer has interrupted this program TICKS_WANTED times (the
    // ticks it is charged), however fast the board runs.
    do {
        uint32_t number = calls % 2 ? SYS_GETENVID : SYS_YIELD;
        wrong |= call({number, 0, 0, 0, 0, 0, SPIN_ROUNDS});
        syscall_get_env_info(0, reinterpret_cast<uint32_t>(&now));
    } while (++calls < SPIN_CALLS_MAX && now.ticks - before.ticks < TICKS_WANTED);
    syscall_env_destroy(static_cast<uint32_t>(spinner));
    rt::wait(spinner);
    rt::printf("call_registers: %u calls, %u timer ticks while spinning\n", calls,
               now.ticks - before.ticks);
    check("the timer interrupted the spinning", now.ticks - before.ticks >= TICKS_WANTED, 1);
    check_kept("calls between timer interrupts keep the registers", wrong);
}

} // namespace

int main() {
    check_single_calls();
    check_message_pair();
    check_send_recv_pair();
    check_timer_interrupts();
    return checks_verdict("call_registers");
}
