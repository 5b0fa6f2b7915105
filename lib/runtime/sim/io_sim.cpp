// The user runtime on a Linux process: descriptors, pipes and processes are the
// process's own, the file system is a directory of the host.
#include "lib/runtime/console_input.h"
#include "lib/runtime/io.h"
#include "lib/runtime/path.h"
#include "lib/runtime/sim/sim_io.h"

#include "include/abi/errors.h"

#include "abi/env.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace rt {
namespace {

char root[1024] = ".";
char cwd[PATH_SIZE] = "/";
// Directories opened for reading, by descriptor: read hands out DirEntry records.
constexpr int DIR_SLOTS = 256;
DIR *open_dirs[DIR_SLOTS];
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
// The running command line: whether Ctrl-C ended one of its programs, and
// whether it runs in the foreground at all.
bool line_interrupted = false;
bool line_watched = false;

int32_t error_code(int error) {
    switch (error) {
    case EBADF:
    case EINVAL:
    case EFAULT: return ERR_INVALID;
    case ENOMEM: return ERR_NO_MEM;
    case ENOENT: return ERR_NOT_FOUND;
    case ENOTDIR: return ERR_NOT_DIR;
    case EISDIR: return ERR_IS_DIR;
    case EEXIST: return ERR_EXISTS;
    case ENAMETOOLONG: return ERR_NAME_TOO_LONG;
    case ENOTEMPTY: return ERR_NOT_EMPTY;
    case EPIPE: return ERR_PIPE_CLOSED;
    case ENOEXEC: return ERR_NOT_EXEC;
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
    if (mode & OPEN_APPEND) flags |= O_APPEND;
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
    char echo[CONSOLE_ECHO_MAX];
    while (!console_input_pending(&console)) {
        char typed = 0;
        ssize_t r = ::read(0, &typed, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return error_code(errno);
        if (r == 0) return 0;
        if (console_input_feed(&console, typed) == ConsoleEvent::INTERRUPT) return 0;
    }
    if (console_input_end_next(&console)) {
        console_input_take(&console, buffer, echo);
        return 0;
    }
    uint32_t done = 0;
    while (done < n && console_input_pending(&console) && !console_input_end_next(&console)) {
        int32_t length = console_input_take(&console, &buffer[done++], echo);
        if (length > 0) write_all(1, echo, static_cast<uint32_t>(length));
    }
    return static_cast<int32_t>(done);
}

// The host path of a path of this system: absolute ones below the root,
// relative ones below the working directory.
// The host path of an empty or too long path is one that never exists.
void host_path(const char *path, char (&full)[2 * PATH_SIZE + 4]) {
    char absolute[PATH_SIZE];
    if (resolve_path(cwd, path, absolute) < 0)
        snprintf(full, sizeof full, "%s/\x01missing", root);
    else
        snprintf(full, sizeof full, "%s%s", root, absolute);
}

// As many whole DirEntry records as fit n bytes; "." and ".." are left out, as
// the file server's directories do not hold them.
int32_t read_dir(int fd, DIR *dir, void *buffer, uint32_t n) {
    if (n < sizeof(DirEntry)) return ERR_INVALID;
    uint32_t done = 0;
    while (done + sizeof(DirEntry) <= n) {
        // The 64-bit form: 32-bit readdir fails on hosts whose directory offsets need 64 bits.
        dirent64 *host = readdir64(dir);
        if (host == nullptr) break;
        if (strcmp(host->d_name, ".") == 0 || strcmp(host->d_name, "..") == 0) continue;
        DirEntry entry{};
        if (strlen(host->d_name) >= sizeof entry.name) continue; // no such name on this system
        memcpy(entry.name, host->d_name, strlen(host->d_name));
        struct stat st {};
        if (fstatat(fd, host->d_name, &st, 0) == 0) {
            entry.kind = S_ISDIR(st.st_mode) ? FILE_KIND_DIR : FILE_KIND_REGULAR;
            entry.size = static_cast<uint32_t>(st.st_size);
        }
        memcpy(static_cast<char *>(buffer) + done, &entry, sizeof entry);
        done += sizeof entry;
    }
    return static_cast<int32_t>(done);
}

} // namespace

// On the host terminal the report comes through descriptor 0 like a key;
// keys typed meanwhile stay queued.
int32_t console_columns() {
    if (!console_set || console_owner != getpid() || !isatty(0)) return 0;
    constexpr int WAIT_MS = 300;
    console_input_ask_position(&console);
    write_all(1,
              "\x1b"
              "7\x1b[999C\x1b[6n",
              13);
    while (console_input_position_column(&console) == 0) {
        pollfd ready{0, POLLIN, 0};
        if (::poll(&ready, 1, WAIT_MS) <= 0) break;
        char typed = 0;
        if (::read(0, &typed, 1) != 1) break;
        console_input_feed(&console, typed);
    }
    console.position_asked = false;
    write_all(1,
              "\x1b"
              "8",
              2);
    int32_t columns = console_input_position_column(&console);
    return columns > 0 ? columns : CONSOLE_COLUMNS_DEFAULT;
}

void console_editing(bool editing) {
    console_input_set_editing(&console, editing);
}

// On the host, programs are host processes that read the terminal themselves:
// while one runs in the foreground the terminal makes Ctrl-C a signal to it
// (and leaves type-ahead in its own queue), and the shell ignores that signal.
void console_line_start() {
    line_interrupted = false;
    line_watched = true;
}

bool console_interrupted() {
    return line_interrupted;
}

void console_background() {
    line_watched = false;
}

int32_t wait_foreground(int32_t id, int32_t *exit_code) {
    bool terminal = line_watched && console_set && console_owner == getpid() && isatty(0);
    termios editing_mode{};
    struct sigaction ignore {};
    struct sigaction before {};
    if (terminal && tcgetattr(0, &editing_mode) == 0) {
        termios running = editing_mode;
        running.c_lflag |= ISIG;
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &before);
        tcsetattr(0, TCSANOW, &running);
    } else {
        terminal = false;
    }
    int status = 0;
    int32_t r = 0;
    while (waitpid(id, &status, 0) < 0) {
        if (errno == EINTR) continue;
        r = errno == ECHILD ? ERR_BAD_ENV : error_code(errno);
        break;
    }
    if (terminal) {
        tcsetattr(0, TCSANOW, &editing_mode);
        sigaction(SIGINT, &before, nullptr);
    }
    if (r < 0) return r;
    bool interrupted = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
    if (interrupted && terminal) write_all(1, "^C\n", 3);
    line_interrupted = line_interrupted || interrupted;
    if (exit_code != nullptr) {
        *exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                     : interrupted     ? EXIT_CODE_INTERRUPTED
                                       : EXIT_CODE_FAULT;
    }
    return 0;
}

int32_t open(const char *path, int32_t mode) {
    if (open_error != 0 && mode == failing_open_mode) return open_error;
    char full[2 * PATH_SIZE + 4];
    host_path(path, full);
    int fd = ::open(full, host_flags(mode), 0644);
    if (fd < 0) return error_code(errno);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && fd < DIR_SLOTS) {
        open_dirs[fd] = fdopendir(::dup(fd));
    }
    return fd;
}

int32_t read(int32_t fd, void *buffer, uint32_t n) {
    if (fd == 0 && input_hook != nullptr) return input_hook(buffer, n);
    // Only while descriptor 0 is the terminal: a pipeline or redirection may
    // have put something else there.
    if (fd == 0 && console_set && isatty(0)) return read_console(static_cast<char *>(buffer), n);
    if (fd >= 0 && fd < DIR_SLOTS && open_dirs[fd] != nullptr) {
        return read_dir(fd, open_dirs[fd], buffer, n);
    }
    for (;;) {
        ssize_t r = ::read(fd, buffer, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return error_code(errno);
        return static_cast<int32_t>(r);
    }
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
    if (fd >= 0 && fd < DIR_SLOTS && open_dirs[fd] != nullptr) {
        closedir(open_dirs[fd]);
        open_dirs[fd] = nullptr;
    }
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

int32_t wait(int32_t id, int32_t *exit_code) {
    int status = 0;
    while (waitpid(id, &status, 0) < 0) {
        if (errno == ECHILD) return ERR_BAD_ENV;
        if (errno != EINTR) return error_code(errno);
    }
    if (exit_code != nullptr) {
        *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_CODE_FAULT;
    }
    return 0;
}

int32_t spawn(const char *path, const char *const argv[]) {
    char full[2 * PATH_SIZE + 4];
    host_path(path, full);
    int fd = ::open(full, O_RDONLY);
    if (fd < 0) return error_code(errno);
    unsigned char magic[4] = {};
    ssize_t got = ::read(fd, magic, sizeof magic);
    ::close(fd);
    if (got != 4 ||
        memcmp(magic,
               "\x7f"
               "ELF",
               4) != 0 ||
        access(full, X_OK) != 0) {
        return ERR_NOT_EXEC;
    }
    if (fork_error != 0) return fork_error;
    pid_t id = ::fork();
    if (id < 0) return error_code(errno);
    if (id == 0) {
        execv(full, const_cast<char *const *>(argv));
        ::_exit(127);
    }
    return id;
}

int32_t fstat(int32_t fd, FileStat *stat) {
    struct stat st {};
    if (::fstat(fd, &st) < 0) return error_code(errno);
    if (S_ISDIR(st.st_mode)) {
        *stat = {FILE_KIND_DIR, static_cast<uint32_t>(st.st_size)};
    } else if (S_ISREG(st.st_mode)) {
        *stat = {FILE_KIND_REGULAR, static_cast<uint32_t>(st.st_size)};
    } else if (S_ISFIFO(st.st_mode)) {
        *stat = {FILE_KIND_PIPE, 0};
    } else {
        *stat = {FILE_KIND_CONSOLE, 0};
    }
    return 0;
}

int32_t mkdir(const char *path) {
    char full[2 * PATH_SIZE + 4];
    host_path(path, full);
    return ::mkdir(full, 0755) < 0 ? error_code(errno) : 0;
}

int32_t remove(const char *path) {
    char full[2 * PATH_SIZE + 4];
    host_path(path, full);
    struct stat st {};
    if (::stat(full, &st) < 0) return error_code(errno);
    int r = S_ISDIR(st.st_mode) ? ::rmdir(full) : ::unlink(full);
    return r < 0 ? error_code(errno) : 0;
}

int32_t rename(const char *from, const char *to) {
    char full_from[2 * PATH_SIZE + 4], full_to[2 * PATH_SIZE + 4];
    host_path(from, full_from);
    host_path(to, full_to);
    return ::rename(full_from, full_to) < 0 ? error_code(errno) : 0;
}

int32_t sync() {
    ::sync();
    return 0;
}

int32_t getcwd(char *buffer) {
    snprintf(buffer, PATH_SIZE, "%s", cwd);
    return 0;
}

int32_t chdir(const char *path) {
    char full[2 * PATH_SIZE + 4];
    host_path(path, full);
    struct stat st {};
    if (::stat(full, &st) < 0) return error_code(errno);
    if (!S_ISDIR(st.st_mode)) return ERR_NOT_DIR;
    char absolute[PATH_SIZE];
    if (int32_t r = resolve_path(cwd, path, absolute); r < 0) return r;
    memcpy(cwd, absolute, sizeof cwd);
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

void errorf(const char *format, ...) {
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
