// Boot: console, vectors, memory and environments, then the programs the boot
// command line names.
//
// The command line (QEMU's -append) is a list of program names, started
// together in that order. The word "then" separates groups: the next group
// starts when nothing of the earlier ones is left runnable. Prefixes before a
// name grant rights, and only this configuration can grant them: "kernel:"
// kernel mode (which holds every device right besides), "console:", "ide:"
// and "reset:" the device windows of the serial console, the disk and the
// board's reset register. They combine in any order: "ide:console:systest".
//
// The word "verbose" anywhere on the line starts no program: it puts the
// kernel's routine lines (a program started, an environment ended) on the
// console as well as in the kernel log (kernel/core/klog.h). Without it the
// console shows only what the programs print and the kernel's errors.
//
// The file server is the environment in slot 1 of the table, where user
// programs look for it. When the image embeds a program named "fs", it is
// started first, in that slot, whatever the command line says; the command
// line's first program then gets slot 0, and a word "fs" there is skipped.
// Whenever it ends (exit, fault, or a program granted kernel mode ends it),
// the kernel starts it again there, with its disk right (env_set_restartable).
#include <cstring>

#include "kernel/arch/arch.h"
#include "kernel/arch/malta/malta.h"
#include "kernel/core/console.h"
#include "kernel/core/env.h"
#include "kernel/core/klog.h"
#include "kernel/core/mailbox.h"
#include "kernel/core/pmap.h"
#include "kernel/core/program_loader.h"
#include "kernel/core/sched.h"

// The programs linked into the kernel image (user_programs.S, generated).
struct EmbeddedProgram {
    const char *name;
    const uint8_t *image;
    uint32_t size;
};
extern "C" const EmbeddedProgram embedded_programs[];

namespace {

constexpr uint32_t COMMAND_LINE_MAX = 256;
constexpr uint32_t WORD_MAX = 64;
constexpr const char *DEFAULT_COMMAND_LINE = "console:ide:systest";
constexpr const char GROUP_SEPARATOR[] = "then";
constexpr const char FILE_SERVER[] = "fs";
constexpr const char VERBOSE[] = "verbose";
constexpr uint32_t GROUP_SEPARATOR_LEN = sizeof GROUP_SEPARATOR - 1;

// The word prefixes that grant rights, and how a start line names them.
struct Grant {
    const char *prefix;
    uint32_t flag;
    const char *shown;
};
constexpr Grant GRANTS[] = {
    {"kernel:", ENV_FLAG_KERNEL_MODE, nullptr},
    {"console:", ENV_FLAG_DEVICE_CONSOLE, "console"},
    {"ide:", ENV_FLAG_DEVICE_IDE, "ide"},
    {"reset:", ENV_FLAG_DEVICE_RESET, "reset"},
};
constexpr uint32_t FILE_SERVER_GRANTS = ENV_FLAG_DEVICE_IDE;

char command_line[COMMAND_LINE_MAX];
const char *next_group;   // the rest of the command line, not started yet
bool file_server_started; // the embedded fs runs in slot 1

const EmbeddedProgram *find_program(const char *name) {
    for (const EmbeddedProgram *p = embedded_programs; p->name; p++)
        if (strcmp(p->name, name) == 0) return p;
    return nullptr;
}

void list_programs() {
    printk("mipsos: the programs are:");
    for (const EmbeddedProgram *p = embedded_programs; p->name; p++) printk(" %s", p->name);
    printk("\n");
}

// Strips the granting prefixes from the front of word; the grants they name.
uint32_t take_grants(const char **word) {
    uint32_t grants = 0;
    for (bool found = true; found;) {
        found = false;
        for (const Grant &g : GRANTS) {
            uint32_t len = strlen(g.prefix);
            if (strncmp(*word, g.prefix, len) == 0) {
                grants |= g.flag;
                *word += len;
                found = true;
            }
        }
    }
    return grants;
}

void start(const EmbeddedProgram *p, uint32_t grants, uint32_t slot) {
    Env *e;
    if (int32_t r = env_create(p->image, p->size, grants, slot, &e); r < 0) {
        printk("mipsos: cannot start %s: error %d\n", p->name, r);
        return;
    }
    env_set_name(e, p->name);
    logk("mipsos: started %s as env %08x", p->name, e->id);
    if (grants & ENV_FLAG_KERNEL_MODE) logk(" in kernel mode");
    const char *separator = " with ";
    for (const Grant &g : GRANTS) {
        if (!g.shown || !(grants & g.flag)) continue;
        logk("%s%s", separator, g.shown);
        separator = ", ";
    }
    logk("\n");
}

void start_program(const char *word) {
    const char *name = word;
    uint32_t grants = take_grants(&name);
    if (!*name) {
        printk("mipsos: %s needs a program name after it\n", word);
        list_programs();
        return;
    }
    if (strcmp(word, VERBOSE) == 0) return;
    if (file_server_started && strcmp(name, FILE_SERVER) == 0) return;
    const EmbeddedProgram *p = find_program(name);
    if (!p) {
        printk("mipsos: no program named %s\n", name);
        list_programs();
        return;
    }
    start(p, grants, ENV_ANY_SLOT);
}

void restart_file_server();

// In slot 1 with its disk right; the kernel starts it again whenever it ends.
void run_file_server() {
    start(find_program(FILE_SERVER), FILE_SERVER_GRANTS, FILE_SERVER_ENV_SLOT);
    Env *server = &envs[FILE_SERVER_ENV_SLOT];
    if (server->status == ENV_STATUS_FREE) return;
    env_set_restartable(server, FILE_SERVER, restart_file_server);
}

// The server that ended may have left a command half done (a sector half
// written, data waiting to be read): the drive is reset before a new server
// drives it. A write cut short is as a power cut to the log: what was
// committed is replayed at the mount.
void restart_file_server() {
    ide_reset();
    run_file_server();
}

void start_file_server() {
    if (!find_program(FILE_SERVER)) return;
    run_file_server();
    file_server_started = envs[FILE_SERVER_ENV_SLOT].status != ENV_STATUS_FREE;
}

// Whether the line holds word, whole, between spaces.
bool has_word(const char *line, const char *word) {
    uint32_t len = strlen(word);
    for (const char *s = line; *s;) {
        while (*s == ' ') s++;
        const char *start = s;
        while (*s && *s != ' ') s++;
        if (static_cast<uint32_t>(s - start) == len && memcmp(start, word, len) == 0) return true;
    }
    return false;
}

// Starts the programs of the next group; false when none is left.
bool start_next_group() {
    if (!next_group) return false;
    const char *s = next_group;
    next_group = nullptr;
    while (*s) {
        while (*s == ' ') s++;
        const char *word = s;
        while (*s && *s != ' ') s++;
        uint32_t len = static_cast<uint32_t>(s - word);
        if (len == GROUP_SEPARATOR_LEN && memcmp(word, GROUP_SEPARATOR, len) == 0) {
            next_group = s;
            break;
        }
        char name[WORD_MAX];
        if (len == 0 || len >= WORD_MAX) continue;
        memcpy(name, word, len);
        name[len] = '\0';
        start_program(name);
    }
    return true;
}

// Nothing can run now: the next group starts; when none is left, an alarm
// still to go off will wake someone, so the board waits for it.
void idle() {
    while (start_next_group()) {
        if (env_sched_list.first) return;
    }
    while (alarms_armed()) {
        timer_wait_tick();
        if (env_sched_list.first) return;
    }
    printk("mipsos: no runnable environment left, halting\n");
    arch_halt();
}

} // namespace

void kernel_main(int argc, char **argv, char **, uint32_t ram_size) {
    printk("mipsos: booting on malta, %u MiB of memory\n", ram_size >> 20);
    // The boot stub's strings lie in low memory; keep a copy before anything
    // else is placed there.
    const char *given = argc > 1 && argv[1] && argv[1][0] ? argv[1] : DEFAULT_COMMAND_LINE;
    strncpy(command_line, given, COMMAND_LINE_MAX - 1);
    klog_verbose = has_word(command_line, VERBOSE);
    logk("mipsos: command line: %s\n", command_line);

    malta_set_ram_size(ram_size);
    tlb_init();
    exceptions_init();
    pmap_init();
    env_init();
    ide_dma_init();
    start_file_server();
    next_group = command_line;
    sched_idle_hook = idle;
    timer_init();
    schedule(1);
}
