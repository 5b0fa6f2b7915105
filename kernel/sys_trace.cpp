// Tracing: the calls of a traced environment, each on the console (and in the
// kernel log) with the arguments its handler takes and its result. A number past
// the table fails in the dispatcher, untraced. Never in the
// traced program's own output: its descriptors are not the kernel's console.
#include <cstdarg>
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/syscalls.h"
#include "common/format.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"
#include "kernel/syscalls.h"

namespace {

constexpr const char *CALL_NAMES[] = {
#define SYSCALL_NAME(upper, lower) #lower,
    ENUMERATE_SYSCALLS(SYSCALL_NAME)
#undef SYSCALL_NAME
};
static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == SYSCALL_COUNT);

// Calls that may give up the processor and come back only later, through
// the scheduler (or never): their line is printed before they run.
constexpr bool may_switch(uint32_t number) {
    return number == SYS_YIELD || number == SYS_IPC_RECV || number == SYS_IPC_SEND_RECV ||
           number == SYS_ENV_DESTROY || number == SYS_ENV_EXIT || number == SYS_SET_ENV_STATUS ||
           number == SYS_PANIC || number == SYS_SET_TRAPFRAME;
}

// "name(a, b, c)": the arguments the call's handler takes, in hex.
struct CallText {
    char text[96];
    uint32_t length;
};

void put_char(void *context, char c) {
    auto *t = static_cast<CallText *>(context);
    if (t->length < sizeof t->text - 1) t->text[t->length++] = c;
    t->text[t->length] = '\0';
}

void append(CallText *t, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vformat(put_char, t, format, ap);
    va_end(ap);
}

void describe(CallText *t, uint32_t number, const TrapFrame *tf) {
    t->length = 0;
    append(t, "%s(", CALL_NAMES[number]);
    uint32_t count = syscall_param_counts[number];
    uint32_t args[5];
    // Stack arguments the call cannot read (it fails at once): the registers alone.
    if (!syscall_arguments(tf, count, args)) count = 3;
    for (uint32_t i = 0; i < count; ++i) append(t, i == 0 ? "%x" : ", %x", args[i]);
    append(t, ")");
}

// Every entry of the table while any environment is traced; the others'
// calls pass straight on.
int32_t traced_call(const TrapFrame *tf) {
    uint32_t number = tf->regs[REG_A0]; // below SYSCALL_COUNT: the dispatcher checked
    if (!(curenv->flags & ENV_FLAG_TRACED)) return syscall_handlers[number](tf);
    uint32_t id = curenv->id;
    CallText call;
    describe(&call, number, tf);
    bool early = may_switch(number);
    if (early) printk("[%08x] call %s ...\n", id, call.text);
    int32_t result = syscall_handlers[number](tf);
    if (early)
        printk("[%08x] call %s = %d\n", id, CALL_NAMES[number], result);
    else
        printk("[%08x] call %s = %d\n", id, call.text, result);
    return result;
}

void install(bool tracing) {
    for (uint32_t i = 0; i < SYSCALL_COUNT; i++)
        syscall_table[i] = tracing ? traced_call : syscall_handlers[i];
}

} // namespace

uint32_t traced_env_count;

void trace_env_started(Env *e) {
    e->flags |= ENV_FLAG_TRACED;
    if (traced_env_count++ == 0) install(true);
}

void trace_env_ended() {
    if (--traced_env_count == 0) install(false);
}

void trace_reset() {
    traced_env_count = 0;
    install(false);
}

int32_t sys_trace_env(uint32_t envid) {
    Env *e;
    if (int32_t r = envid2env(envid, &e, 1); r < 0) return r;
    // A child only: the caller's own calls are its own business, and whoever
    // could trace itself could as well print what it does.
    if (e == curenv || (e->parent_id != curenv->id)) return ERR_BAD_ENV;
    if (!(e->flags & ENV_FLAG_TRACED)) trace_env_started(e);
    return 0;
}
