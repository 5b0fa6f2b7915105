// trace COMMAND [ARG...]: runs COMMAND (a path, or a name in /bin) with the
// kernel printing each system call it and all it makes do: name, the three
// register arguments, the result, one line each on the console ("[id] call
// ..."), never in the command's own output. The first lines are of trace's
// own child starting the command (spawn's calls); the command's follow.
#include <cstring>

#include "abi/env.h"
#include "abi/memory_map.h"
#include "lib/runtime/ipc.h"
#include "lib/runtime/process.h"
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"

namespace {

constexpr char PROGRAM_DIR[] = "/bin/";

int32_t run(char **argv) {
    char path[rt::PATH_SIZE];
    const char *name = argv[0];
    if (strchr(name, '/')) {
        if (strlen(name) >= sizeof path) return ERR_NAME_TOO_LONG;
        strcpy(path, name);
    } else {
        if (sizeof PROGRAM_DIR + strlen(name) > sizeof path) return ERR_NAME_TOO_LONG;
        strcpy(path, PROGRAM_DIR);
        strcpy(path + sizeof PROGRAM_DIR - 1, name);
    }
    int32_t id = rt::spawn(path, argv);
    if (id < 0) return id;
    int32_t code = 0;
    if (int32_t r = rt::wait(id, &code); r < 0) return r;
    return code;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        rt::errorf("usage: trace COMMAND [ARG...]\n");
        return EXIT_USAGE;
    }
    // Only a child can be traced: a forked one waits until it is, then
    // starts the command, which inherits the tracing.
    int32_t child = rt::fork();
    if (child < 0) {
        report("trace", "fork", child);
        return EXIT_FAILED;
    }
    if (child == 0) {
        const auto *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
        uint32_t parent = envs[envx(static_cast<uint32_t>(syscall_getenvid()))].parent_id;
        uint32_t from = 0;
        while (from != parent) ipc_recv(&from, 0, nullptr);
        int32_t code = run(argv + 1);
        if (code < 0) report("trace", argv[1], code);
        rt::exit(code < 0 ? EXIT_FAILED : code);
    }
    auto id = static_cast<uint32_t>(child);
    if (int32_t r = syscall_trace_env(id); r < 0) {
        report("trace", "tracing", r);
        syscall_env_destroy(id);
        rt::wait(child);
        return EXIT_FAILED;
    }
    ipc_send(id, 0, 0, 0);
    int32_t code = 0;
    if (int32_t r = rt::wait(child, &code); r < 0) {
        report("trace", argv[1], r);
        return EXIT_FAILED;
    }
    return code;
}
