// The console descriptor: typed bytes go through the console's input side
// (lib/runtime/console_input.h), and each delivered byte is echoed as the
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

// The code a program ends with when Ctrl-C interrupts its read of the console
// (128 and the interrupt signal's number, as terminals have it elsewhere).
constexpr int32_t EXIT_CODE_INTERRUPTED = 130;

void print(const char *bytes, uint32_t n) {
    syscall_print_cons(reinterpret_cast<uint32_t>(bytes), n);
}

// Waits for typed bytes until some are delivered. Ctrl-D is the end of the
// input (0); Ctrl-C that no line editor reads ends the program, which is the
// foreground one since it reads the console.
int32_t console_read(int32_t, Fd *, void *buffer, uint32_t n) {
    ConsoleInput *input = console_take_state();
    while (!console_input_pending(input)) {
        int32_t typed = syscall_cgetc();
        if (typed == 0) {
            syscall_yield();
            continue;
        }
        ConsoleEvent event = console_input_feed(input, static_cast<char>(typed));
        if (event == ConsoleEvent::END_OF_INPUT) return 0;
        if (event == ConsoleEvent::INTERRUPT) {
            print("^C\n", 3);
            rt::exit(EXIT_CODE_INTERRUPTED);
        }
    }
    char *bytes = static_cast<char *>(buffer);
    uint32_t done = 0;
    char echo[CONSOLE_ECHO_MAX];
    while (done < n && console_input_pending(input)) {
        int32_t length = console_input_take(input, &bytes[done++], echo);
        if (length > 0) print(echo, static_cast<uint32_t>(length));
    }
    return static_cast<int32_t>(done);
}

int32_t console_write(int32_t, Fd *, const void *bytes, uint32_t n) {
    int32_t r = syscall_print_cons(reinterpret_cast<uint32_t>(bytes), n);
    return r < 0 ? r : static_cast<int32_t>(n);
}

int32_t console_close(int32_t, Fd *, bool) {
    return 0;
}

} // namespace

const Device console_device = {console_read, console_write, console_close, rt::FILE_KIND_CONSOLE};
