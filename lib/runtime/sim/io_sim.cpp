// The user runtime on a Linux process: descriptors, pipes and processes are the
// process's own, the file system is a directory of the host.
#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"
#include "lib/runtime/sim/sim_io.h"

#include "include/abi/errors.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace rt {
namespace {

char root[1024] = ".";
sim::InputHook input_hook = nullptr;
sim::OutputHook output_hook = nullptr;
int32_t failing_open_mode = 0;
int32_t open_error = 0;
int32_t file_writes_allowed = 0;
int32_t file_write_error = 0;
int32_t pipe_error = 0;
int32_t fork_error = 0;

bool console_set = false;
pid_t console_owner = 0;
termios console_saved{};
ConsoleInput console;

int32_t error_code(int error) {
    switch (error) {
    case EBADF:
    case EINVAL:
    case EFAULT: return ERR_INVALID;
    case ENOMEM: return ERR_NO_MEM;
    case EAGAIN:
    case EMFILE:
    case ENFILE: return ERR_NO_FREE_ENV;
    default: return ERR_UNSPECIFIED;
    }
}

int host_flags(int32_t mode) {
    int flags = 0;
    switch (mode & 0x3) {
    case OPEN_WRITE: flags = O_WRONLY; break;
    case OPEN_READ_WRITE: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
    }
    if (mode & OPEN_CREATE) flags |= O_CREAT;
    if (mode & OPEN_TRUNC) flags |= O_TRUNC;
    return flags;
}

int32_t write_all(int fd, const char *bytes, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, bytes + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return error_code(errno);
        done += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(done);
}

// Formats into a bounded buffer: a printf call never prints more than one line
// and a few cursor sequences.
int32_t vformat_to(int fd, const char *format, va_list args) {
    char text[4096];
    int length = vsnprintf(text, sizeof text, format, args);
    if (length < 0) return ERR_INVALID;
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    return write(fd, text, static_cast<uint32_t>(length));
}

// Descriptor 0 on a terminal: typed bytes go through the console's input side,
// and each delivered byte is echoed as it is handed over. Ctrl-C that no line
// editor reads ends the input of whatever built-in reads it.
int32_t read_console(char *buffer, uint32_t n) {
    while (!console_input_pending(&console)) {
        char typed = 0;
        ssize_t r = ::read(0, &typed, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return error_code(errno);
        if (r == 0) return 0;
        ConsoleEvent event = console_input_feed(&console, typed);
        if (event == ConsoleEvent::END_OF_INPUT || event == ConsoleEvent::INTERRUPT) return 0;
    }
    uint32_t done = 0;
    char echo[CONSOLE_ECHO_MAX];
    while (done < n && console_input_pending(&console)) {
        int32_t length = console_input_take(&console, &buffer[done++], echo);
        if (length > 0) write_all(1, echo, static_cast<uint32_t>(length));
    }
    return static_cast<int32_t>(done);
}

} // namespace

void console_editing(bool editing) {
    console_input_set_editing(&console, editing);
}

int32_t open(const char *path, int32_t mode) {
    if (open_error != 0 && mode == failing_open_mode) return open_error;
    char full[2048];
    snprintf(full, sizeof full, "%s/%s", root, path[0] == '/' ? path + 1 : path);
    int fd = ::open(full, host_flags(mode), 0644);
    return fd < 0 ? error_code(errno) : fd;
}

int32_t read(int32_t fd, void *buffer, uint32_t n) {
    if (fd == 0 && input_hook != nullptr) return input_hook(buffer, n);
    if (fd == 0 && console_set) return read_console(static_cast<char *>(buffer), n);
    for (;;) {
        ssize_t r = ::read(fd, buffer, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return error_code(errno);
        return static_cast<int32_t>(r);
    }
}

int32_t readn(int32_t fd, void *buffer, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        int32_t r = read(fd, static_cast<char *>(buffer) + done, n - done);
        if (r < 0) return r;
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(done);
}

int32_t write(int32_t fd, const void *bytes, uint32_t n) {
    if (fd == 1 && output_hook != nullptr) {
        output_hook(static_cast<const char *>(bytes), n);
        return static_cast<int32_t>(n);
    }
    if (fd > 2 && file_write_error != 0) {
        if (file_writes_allowed == 0) return file_write_error;
        --file_writes_allowed;
    }
    return write_all(fd, static_cast<const char *>(bytes), n);
}

int32_t close(int32_t fd) {
    return ::close(fd) < 0 ? error_code(errno) : 0;
}

int32_t pipe(int32_t fds[2]) {
    if (pipe_error != 0) return pipe_error;
    // A writer whose reader is gone gets an error back, not a signal.
    signal(SIGPIPE, SIG_IGN);
    int host[2];
    if (::pipe(host) < 0) return error_code(errno);
    fds[0] = host[0];
    fds[1] = host[1];
    return 0;
}

int32_t fork() {
    if (fork_error != 0) return fork_error;
    pid_t id = ::fork();
    return id < 0 ? error_code(errno) : id;
}

int32_t dup(int32_t oldfd, int32_t newfd) {
    int r = ::dup2(oldfd, newfd);
    return r < 0 ? error_code(errno) : r;
}

int32_t wait(int32_t id) {
    int status = 0;
    while (waitpid(id, &status, 0) < 0) {
        if (errno != EINTR) return error_code(errno);
    }
    return 0;
}

void exit(int32_t code) {
    if (console_set && console_owner == getpid()) tcsetattr(0, TCSANOW, &console_saved);
    ::_exit(code);
}

int32_t printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = vformat_to(1, format, args);
    va_end(args);
    return r;
}

void debugf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vformat_to(2, format, args);
    va_end(args);
}

namespace sim {

void set_root(const char *dir) {
    snprintf(root, sizeof root, "%s", dir);
}

void console_echo_mode() {
    termios mode{};
    if (!isatty(0) || tcgetattr(0, &mode) < 0) return;
    console_saved = mode;
    // Every byte at once and as typed: no line discipline, no echo (the
    // console's input side echoes what it delivers), Ctrl-C, Ctrl-S and CR
    // reach it as bytes.
    mode.c_lflag &= ~(ICANON | ECHO | ECHOCTL | IEXTEN | ISIG);
    mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &mode) < 0) return;
    console_input_init(&console);
    console_set = true;
    console_owner = getpid();
}

void set_input_hook(InputHook input) {
    input_hook = input;
}
void set_output_hook(OutputHook output) {
    output_hook = output;
}

void fail_opens(int32_t mode, int32_t error) {
    failing_open_mode = mode;
    open_error = error;
}

void fail_file_writes_after(int32_t allowed, int32_t error) {
    file_writes_allowed = allowed;
    file_write_error = error;
}

void fail_pipes(int32_t error) {
    pipe_error = error;
}
void fail_forks(int32_t error) {
    fork_error = error;
}

void clear_hooks() {
    input_hook = nullptr;
    output_hook = nullptr;
    open_error = 0;
    file_write_error = 0;
    pipe_error = 0;
    fork_error = 0;
}

} // namespace sim
} // namespace rt
