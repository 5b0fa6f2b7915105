// The system-call table: one entry per call number, each reading exactly the
// arguments its handler declares. The caller's registers are untrusted input.
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/syscalls.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

namespace {

constexpr uint32_t STACK_ARGS_OFFSET = 16; // o32: the fifth and sixth argument slots

// Both stack words lie in the user range: USER_VA_LOW <= va, va + 8 <= USER_VA_TOP.
constexpr bool stack_args_in_range(uint32_t va) {
    return va - USER_VA_LOW <= USER_VA_TOP - USER_VA_LOW - 2 * sizeof(uint32_t);
}
static_assert(stack_args_in_range(USER_VA_LOW) && stack_args_in_range(USER_VA_TOP - 8));
static_assert(!stack_args_in_range(USER_VA_LOW - 1) && !stack_args_in_range(USER_VA_TOP - 7));

// Adapts a handler with its own parameter list to the trap frame: parameters
// 1 to 3 come from registers 5 to 7, 4 and 5 from the caller's stack.
template <auto Handler> struct TableEntry;

template <typename R, typename... Params, R (*Handler)(Params...)> struct TableEntry<Handler> {
    static constexpr uint8_t PARAMS = sizeof...(Params);

    static int32_t call(const TrapFrame *tf) {
        uint32_t args[5];
        if (!syscall_arguments(tf, PARAMS, args)) return ERR_INVALID;
        return invoke(args, std::index_sequence_for<Params...>{});
    }

    template <size_t... I>
    static int32_t invoke([[maybe_unused]] const uint32_t (&args)[5], std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            Handler(static_cast<Params>(args[I])...);
            return 0;
        } else {
            return static_cast<int32_t>(Handler(static_cast<Params>(args[I])...));
        }
    }
};

} // namespace

bool syscall_arguments(const TrapFrame *tf, uint32_t count, uint32_t (&args)[5]) {
    args[0] = tf->regs[REG_A1];
    args[1] = tf->regs[REG_A2];
    args[2] = tf->regs[REG_A3];
    args[3] = args[4] = 0;
    if (count <= 3) return true;
    // The caller controls its stack pointer.
    uint32_t va = tf->regs[REG_SP] + STACK_ARGS_OFFSET;
    if (!stack_args_in_range(va)) return false;
    uint32_t stack_args[2];
    read_user_word_pair(va, stack_args);
    args[3] = stack_args[0];
    args[4] = stack_args[1];
    return true;
}

#define SYSCALL_PARAMS(upper, lower) TableEntry<sys_##lower>::PARAMS,
constinit const std::array<uint8_t, SYSCALL_COUNT> syscall_param_counts = {
    ENUMERATE_SYSCALLS(SYSCALL_PARAMS)};
#undef SYSCALL_PARAMS

#define SYSCALL_ENTRY(upper, lower) &TableEntry<sys_##lower>::call,
constinit const std::array<SyscallHandler, SYSCALL_COUNT> syscall_handlers = {
    ENUMERATE_SYSCALLS(SYSCALL_ENTRY)};
constinit std::array<SyscallHandler, SYSCALL_COUNT> syscall_table = {
    ENUMERATE_SYSCALLS(SYSCALL_ENTRY)};
#undef SYSCALL_ENTRY
