// The system-call dispatcher: one table, one bounds test, one place that reads
// arguments. The caller's registers are untrusted input.
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "abi/errors.h"
#include "abi/syscalls.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

namespace {

using SyscallHandler = int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// Adapts a handler with its own parameter list to the table's five words:
// each declared parameter takes the next word, the rest are ignored.
template <auto Handler> struct TableEntry;

template <typename R, typename... Params, R (*Handler)(Params...)> struct TableEntry<Handler> {
    static int32_t call(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) {
        const uint32_t args[] = {a1, a2, a3, a4, a5};
        return invoke(args, std::index_sequence_for<Params...>{});
    }

    template <size_t... I>
    static int32_t invoke([[maybe_unused]] const uint32_t *args, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            Handler(static_cast<Params>(args[I])...);
            return 0;
        } else {
            return static_cast<int32_t>(Handler(static_cast<Params>(args[I])...));
        }
    }
};

constexpr std::array<SyscallHandler, SYSCALL_COUNT> syscall_table = {
#define SYSCALL_ENTRY(upper, lower) &TableEntry<sys_##lower>::call,
    ENUMERATE_SYSCALLS(SYSCALL_ENTRY)
#undef SYSCALL_ENTRY
};

constexpr uint32_t STACK_ARGS_OFFSET = 16; // o32: the fifth and sixth argument slots

} // namespace

void do_syscall(TrapFrame *tf) {
    uint32_t number = tf->regs[REG_A0];
    // The environment resumes after its trap instruction, whatever happens
    // here: a pc left on the trap would trap again forever.
    tf->cp0_epc += 4;
    if (number >= SYSCALL_COUNT) {
        tf->regs[REG_V0] = static_cast<uint32_t>(ERR_NO_SUCH_CALL);
        return;
    }
    // Arguments 4 and 5 lie on the caller's stack, which the caller controls.
    uint32_t stack_args_va = tf->regs[REG_SP] + STACK_ARGS_OFFSET;
    if (!user_buffer_in_range(stack_args_va, 2 * sizeof(uint32_t))) {
        tf->regs[REG_V0] = static_cast<uint32_t>(ERR_INVALID);
        return;
    }
    uint32_t stack_args[2];
    copy_from_user(stack_args, stack_args_va, sizeof stack_args);

    int32_t result = syscall_table[number](tf->regs[REG_A1], tf->regs[REG_A2], tf->regs[REG_A3],
                                           stack_args[0], stack_args[1]);
    tf->regs[REG_V0] = static_cast<uint32_t>(result);
}
