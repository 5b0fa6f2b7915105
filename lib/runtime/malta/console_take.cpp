// The console session (lib/runtime/console_take.h): made with the console
// descriptor's data page, held with a lock word, fed from the board, and
// watched by the shell while it waits for a program.
#include "lib/runtime/console_take.h"

#include "abi/env.h"
#include "abi/pte.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/runtime/malta/reap.h"
#include "lib/trapstubs.h"

namespace {

constexpr Pte SESSION_PERM = PTE_VALID | PTE_DIRTY | PTE_SHARED;

ConsoleSession *const SESSION = reinterpret_cast<ConsoleSession *>(CONSOLE_SESSION_VA);

// The running line's mark: the interrupt count when it started. A child
// shell inherits it with the rest of the shell's memory.
bool watching = false;
uint32_t line_mark = 0;

bool mapped(uint32_t va) {
    return (page_entry(va) & PTE_VALID) != 0;
}

uint32_t interrupts_of(ConsoleSession *session) {
    return __atomic_load_n(&session->interrupts, __ATOMIC_ACQUIRE);
}

int32_t first_console() {
    for (int32_t fd = 0; fd < FD_MAX; ++fd) {
        if (Fd *d = fd_lookup(fd); d != nullptr && d->device == DEVICE_CONSOLE) return fd;
    }
    return -1;
}

} // namespace

ConsoleSession *console_session(int32_t fd) {
    if (mapped(CONSOLE_SESSION_VA)) return SESSION;
    if (fd < 0) fd = first_console();
    if (fd < 0) return nullptr;
    uint32_t data = fd_data_va(fd);
    if (!mapped(data)) {
        // A fresh page is zeroed; the queue is made ready all the same.
        if (syscall_mem_alloc(0, data, SESSION_PERM) < 0) return nullptr;
        console_input_init(&reinterpret_cast<ConsoleSession *>(data)->input);
    }
    if (syscall_mem_map(0, data, 0, CONSOLE_SESSION_VA, SESSION_PERM) < 0) return nullptr;
    return SESSION;
}

int32_t console_session_share(uint32_t child) {
    if (!mapped(CONSOLE_SESSION_VA)) return 0;
    return syscall_mem_map(0, CONSOLE_SESSION_VA, child, CONSOLE_SESSION_VA, SESSION_PERM);
}

void console_hold(ConsoleSession *session) {
    auto self = static_cast<uint32_t>(syscall_getenvid());
    uint32_t free = 0;
    while (!__atomic_compare_exchange_n(&session->holder, &free, self, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
        free = 0;
        syscall_yield();
    }
}

void console_let_go(ConsoleSession *session) {
    __atomic_store_n(&session->holder, 0u, __ATOMIC_RELEASE);
}

bool console_take_typed(ConsoleSession *session, ConsoleEvent *event) {
    int32_t typed = syscall_cgetc();
    if (typed == 0) return false;
    *event = console_input_feed(&session->input, static_cast<char>(typed));
    if (*event == ConsoleEvent::INTERRUPT) {
        __atomic_store_n(&session->interrupts, session->interrupts + 1, __ATOMIC_RELEASE);
        syscall_print_cons(reinterpret_cast<uint32_t>("^C\n"), 3);
    }
    return true;
}

namespace {

// How often the shell looks for the terminal's position report (one look is a
// console poll and a yield): about 80 ms on QEMU's board when nothing answers,
// which is what every boot without a terminal pays; a terminal beside QEMU
// answers within a few. A report that comes later is dropped like an unknown key.
constexpr uint32_t POSITION_POLLS = 10000;

void print(const char *text) {
    uint32_t n = 0;
    while (text[n] != '\0') ++n;
    syscall_print_cons(reinterpret_cast<uint32_t>(text), n);
}

} // namespace

int32_t rt::console_columns() {
    Fd *d = fd_lookup(0);
    if (d == nullptr || d->device != DEVICE_CONSOLE) return 0;
    ConsoleSession *session = console_session(0);
    if (session == nullptr) return 0;
    console_hold(session);
    console_input_ask_position(&session->input);
    print("\x1b"
          "7\x1b[999C\x1b[6n");
    for (uint32_t poll = 0; poll < POSITION_POLLS; ++poll) {
        ConsoleEvent event = ConsoleEvent::NONE;
        bool typed = console_take_typed(session, &event);
        if (console_input_position_column(&session->input) != 0) break;
        if (!typed) syscall_yield();
    }
    int32_t columns = console_input_position_column(&session->input);
    session->input.position_asked = false;
    console_let_go(session);
    print("\x1b"
          "8");
    return columns > 0 ? columns : CONSOLE_COLUMNS_DEFAULT;
}

void rt::console_editing(bool editing) {
    if (ConsoleSession *session = console_session(-1); session != nullptr)
        console_input_set_editing(&session->input, editing);
}

void rt::console_line_start() {
    ConsoleSession *session = console_session(-1);
    watching = session != nullptr;
    if (watching) line_mark = interrupts_of(session);
}

bool rt::console_interrupted() {
    return watching && interrupts_of(SESSION) != line_mark;
}

void rt::console_background() {
    watching = false;
}

// Takes what is typed while the program runs into the queue, where its next
// reader finds it. Once Ctrl-C has come the program is ended while the session
// is held, so that it cannot die holding it; then wait collects it.
int32_t rt::wait_foreground(int32_t id, int32_t *exit_code) {
    auto child = static_cast<uint32_t>(id);
    auto self = static_cast<uint32_t>(syscall_getenvid());
    bool ended = false;
    while (watching && !ended) {
        const volatile Env &e = env_record(child);
        if (e.id != child || e.parent_id != self || e.status == ENV_STATUS_FREE ||
            e.status == ENV_STATUS_ZOMBIE)
            break;
        console_hold(SESSION);
        for (ConsoleEvent event; console_take_typed(SESSION, &event);) {
        }
        ended = console_interrupted() && syscall_env_destroy(child) == 0;
        console_let_go(SESSION);
        if (!ended) syscall_yield();
    }
    int32_t r = rt::wait(id, exit_code);
    if (r == 0 && ended && exit_code != nullptr) *exit_code = EXIT_CODE_INTERRUPTED;
    return r;
}
