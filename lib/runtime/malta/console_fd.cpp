// The console descriptor: typed bytes go through the console session's queue
// (lib/runtime/console_take.h), and each delivered byte is echoed as the
// reader takes it, so that pasted or typed-ahead lines show one at a time
// after the output of the commands before them. While nothing has been typed
// the reader yields, so an idle reader lets the others run; each write is one
// print call.
#include "abi/errors.h"
#include "lib/runtime/console_take.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/fd.h"
#include "lib/trapstubs.h"

namespace {

void print(const char *bytes, uint32_t n) {
    syscall_print_cons(reinterpret_cast<uint32_t>(bytes), n);
}

// Takes delivered bytes, with their echo, up to the end of input; the session held.
int32_t take(ConsoleInput *input, char *bytes, uint32_t n) {
    char echo[CONSOLE_ECHO_MAX];
    if (console_input_end_next(input)) {
        console_input_take(input, bytes, echo);
        return 0;
    }
    uint32_t done = 0;
    while (done < n && console_input_pending(input) && !console_input_end_next(input)) {
        int32_t length = console_input_take(input, &bytes[done++], echo);
        if (length > 0) print(echo, static_cast<uint32_t>(length));
    }
    return static_cast<int32_t>(done);
}

// Waits for typed bytes until some are delivered. Ctrl-D is the end of the
// input (0); Ctrl-C that no line editor reads ends the program, which is the
// foreground one since it reads the console.
int32_t console_read(int32_t fd, Fd *, void *buffer, uint32_t n) {
    ConsoleSession *session = console_session(fd);
    if (session == nullptr) return ERR_NO_MEM;
    for (;;) {
        console_hold(session);
        if (console_input_pending(&session->input)) break;
        ConsoleEvent event = ConsoleEvent::NONE;
        bool typed = console_take_typed(session, &event);
        console_let_go(session);
        if (event == ConsoleEvent::INTERRUPT) rt::exit(EXIT_CODE_INTERRUPTED);
        if (!typed) syscall_yield();
    }
    int32_t done = take(&session->input, static_cast<char *>(buffer), n);
    console_let_go(session);
    return done;
}

int32_t console_write(int32_t, Fd *, const void *bytes, uint32_t n) {
    int32_t r = syscall_print_cons(reinterpret_cast<uint32_t>(bytes), n);
    return r < 0 ? r : static_cast<int32_t>(n);
}

int32_t console_close(int32_t, Fd *, bool) {
    return 0;
}

} // namespace

const Device console_device = {console_read, console_write, console_close, rt::FILE_KIND_CONSOLE,
                               0};
