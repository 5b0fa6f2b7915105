// On the board every command that is no built-in is a program on the disk.
#include "programs/shell/program_start.h"

#include "lib/runtime/console_take.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/reap.h"
#include "programs/shell/background.h"

int32_t start_program(const char *, int32_t argc, char **argv, int32_t background,
                      int32_t *started) {
    return spawn_program(argc, argv, background, started);
}

// An ended child is a zombie until its parent waits for it.
bool reap_if_ended(int32_t id) {
    const volatile Env &e = env_record(static_cast<uint32_t>(id));
    if (e.id == static_cast<uint32_t>(id) && e.status != ENV_STATUS_ZOMBIE) return false;
    rt::wait(id);
    return true;
}

void poll_console() {
    ConsoleSession *session = console_session(-1);
    if (session == nullptr) return;
    console_hold(session);
    for (ConsoleEvent event; console_take_typed(session, &event);) {
    }
    console_let_go(session);
}
