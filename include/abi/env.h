// The environment record. The kernel keeps them in one array, which every
// address space also sees read-only at USER_ENVS, so the layout is user ABI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/trapframe.h"

constexpr uint32_t ENV_STATUS_FREE = 0;
constexpr uint32_t ENV_STATUS_RUNNABLE = 1;
constexpr uint32_t ENV_STATUS_NOT_RUNNABLE = 2;
// Ended: the address space is gone, but the slot keeps its id and exit_code
// until the parent reaps it with sys_env_destroy (or itself ends).
constexpr uint32_t ENV_STATUS_ZOMBIE = 3;

// Exit codes of environments that did not choose their own.
constexpr int32_t EXIT_CODE_DESTROYED = -1; // ended by sys_env_destroy
constexpr int32_t EXIT_CODE_FAULT = -2;     // ended by the kernel for a fault

constexpr int ENV_VAR_MAX = 30;    // slots in an environment's variable table
constexpr int ENV_VAR_FIELD = 30;  // bytes of a name or value, NUL included
constexpr int ENV_DIR_SIZE = 1024; // bytes of the working directory, NUL included

constexpr int LOG2_NENV = 10;
constexpr uint32_t NENV = 1u << LOG2_NENV; // slots in the environment table

// An id is (generation << ENV_GENERATION_SHIFT) | slot, with a generation of
// the slot from 1 to ENV_GENERATION_MAX: never 0, never negative as an int32_t.
constexpr uint32_t ENV_GENERATION_SHIFT = LOG2_NENV + 1;
constexpr uint32_t ENV_GENERATION_MAX = (1u << (31 - ENV_GENERATION_SHIFT)) - 1;

struct EnvVar {
    char name[ENV_VAR_FIELD];
    char value[ENV_VAR_FIELD];
    int32_t writable; // 0: neither overwritten nor removed
};

struct Env;

struct EnvLink { // run-queue links
    Env *next;
    Env **prev_next;
};

struct Env {
    TrapFrame trap_frame; // registers of an environment that is not running
    union {
        EnvLink free_link; // kernel services: the free list, while the slot is free
        // Kernel services, while it lives: whom its last message went to,
        // with ENV_SEND_WAITING while that send found the receiver not waiting.
        uint32_t last_send_to;
    };
    uint32_t id;
    uint32_t asid;
    uint32_t parent_id; // kernel services
    uint32_t status;
    Pte *page_dir;
    EnvLink sched_link;
    uint32_t priority; // time slice, in timer ticks
    uint32_t ipc_value;
    uint32_t ipc_from;
    uint32_t ipc_receiving;
    uint32_t ipc_dstva;
    uint32_t ipc_perm;
    uint32_t tlb_mod_entry;
    int32_t exit_code; // kernel services: the code it ended with, while a zombie
    uint32_t flags;    // kernel services: ENV_FLAG_*
    char dir[ENV_DIR_SIZE];
    int32_t var_count;
    EnvVar vars[ENV_VAR_MAX];
};

// Kernel-owned flag: the environment runs in kernel mode. Only the boot
// configuration can grant it.
constexpr uint32_t ENV_FLAG_KERNEL_MODE = 0x1;
// Kernel-owned flag: handed to another parent when its own ended; it is freed
// at once when it ends, not kept as a zombie for a parent that never waits.
constexpr uint32_t ENV_FLAG_ADOPTED = 0x2;
// Kernel-owned flag: the floating-point unit holds this environment's
// registers, so the frames it resumes with let it use the unit.
constexpr uint32_t ENV_FLAG_FPU_OWNER = 0x4;
// Kernel-owned flag: the last message delivered to this environment mapped
// its page at ipc_dstva. ipc_perm only repeats what the sender asked for, with
// or without a page; this tells a receiver whether one came, so it may keep
// the last page mapped rather than empty the address before every receive.
constexpr uint32_t ENV_FLAG_IPC_PAGE = 0x8;
// Kernel-owned flags: the device windows this environment may use through
// sys_read_dev and sys_write_dev. Only the boot command line grants them (the
// file server gets the disk's); fork and spawn never pass them on.
constexpr uint32_t ENV_FLAG_DEVICE_CONSOLE = 0x10; // the serial console's registers
constexpr uint32_t ENV_FLAG_DEVICE_IDE = 0x20;     // the IDE disk controller's registers
constexpr uint32_t ENV_FLAG_DEVICE_RESET = 0x40;   // the board's reset register
// Kernel-owned flag: the kernel prints each system call of this environment
// (name, arguments, result) on the console and into its log. Set by the
// parent with sys_trace_env; every environment it makes inherits it.
constexpr uint32_t ENV_FLAG_TRACED = 0x80;
constexpr uint32_t ENV_FLAG_DEVICES =
    ENV_FLAG_DEVICE_CONSOLE | ENV_FLAG_DEVICE_IDE | ENV_FLAG_DEVICE_RESET;

// The reserve that keeps the system usable whatever a program does: the
// environments a program started from the shell makes (fork bombs) and the
// pages it allocates (hogs) stop short of the last RESERVED_ENVS environments
// and RESERVED_PAGES physical pages, which are left to what the boot command
// line started (init, the file server), the shell keeper and the shell: they
// can always start a shell, serve it, and end the offending tree with Ctrl-C.
// Depth counts from a program the boot command line started (rank 0); each
// environment made by sys_exofork is one deeper than its maker. init (0)
// forks its shell keeper (1), which spawns the shell (2): what the shell
// starts, and all they make, is at ENV_RANK_LIMITED or deeper.
// Slots are kept free beyond that, for the ids: an ended environment's slot
// is taken again only after every slot freed before it, so a slot's next id
// comes round only after at least RESERVED_SLOTS allocations per generation,
// however many zombies a program keeps (ARCHITECTURE.md).
constexpr uint32_t ENV_RANK_LIMITED = 3;
constexpr uint32_t RESERVED_ENVS = 16;    // environments (slots or address-space ids)
constexpr uint32_t RESERVED_SLOTS = 512;  // of the NENV slots of the table
constexpr uint32_t RESERVED_PAGES = 2048; // 8 MiB: the file server's cache may grow by
                                          // 1,024 blocks, a new shell needs a few dozen

// No id has bit 31 set: last_send_to carries it beside the receiver's id while
// the environment's last send found that receiver not waiting, and the kernel
// keeps its turn among the senders to that receiver (sys_ipc_try_send).
constexpr uint32_t ENV_SEND_WAITING = 0x80000000;

// The message an alarm (sys_set_alarm) leaves: this value, from no environment
// (ipc_from 0: no id is 0), without a page. Any sender may send this value
// too; ipc_from tells them apart.
constexpr uint32_t IPC_VALUE_ALARM = 0x414c524d; // "ALRM"
// The longest alarm, in milliseconds (24.8 days); a longer one is ERR_INVALID.
constexpr uint32_t ALARM_MS_MAX = 0x7fffffff;

struct EnvQueue { // tail queue head: first element, and where the last one's next lives
    Env *first;
    Env **last;
};

static_assert(sizeof(EnvVar) == 64);
static_assert(offsetof(EnvVar, value) == 30 && offsetof(EnvVar, writable) == 60);
static_assert(sizeof(void *) == 4, "the Env layout assumes 32-bit pointers");
static_assert(sizeof(Env) == 3172);
static_assert(offsetof(Env, free_link) == 152 && offsetof(Env, last_send_to) == 152);
static_assert(offsetof(Env, id) == 160);
static_assert(offsetof(Env, asid) == 164);
static_assert(offsetof(Env, parent_id) == 168);
static_assert(offsetof(Env, status) == 172);
static_assert(offsetof(Env, page_dir) == 176);
static_assert(offsetof(Env, sched_link) == 180);
static_assert(offsetof(Env, sched_link.prev_next) == 184);
static_assert(offsetof(Env, priority) == 188);
static_assert(offsetof(Env, ipc_value) == 192);
static_assert(offsetof(Env, ipc_from) == 196);
static_assert(offsetof(Env, ipc_receiving) == 200);
static_assert(offsetof(Env, ipc_dstva) == 204);
static_assert(offsetof(Env, ipc_perm) == 208);
static_assert(offsetof(Env, tlb_mod_entry) == 212);
static_assert(offsetof(Env, exit_code) == 216);
static_assert(offsetof(Env, dir) == 224);
static_assert(offsetof(Env, var_count) == 1248);
static_assert(offsetof(Env, vars) == 1252);
static_assert(NENV * sizeof(Env) <= USER_PAGES - USER_ENVS, "the Env array fits its window");

// Slot of an id in the table; ids stay unique over time through a generation above it.
constexpr uint32_t envx(uint32_t envid) {
    return envid & (NENV - 1);
}

// What sys_get_env_info tells of an environment, live or a zombie, beside the
// record every program reads: the name it runs as (the program the kernel or
// spawn loaded, inherited by fork; set with sys_set_env_name), the pages its
// address space maps and the timer ticks it has run for.
constexpr int ENV_NAME_MAX = 32;         // bytes of a name, NUL included
constexpr uint32_t TIMER_TICK_US = 1250; // the timer's period: one tick of EnvInfo.ticks
struct EnvInfo {
    uint32_t id;
    uint32_t parent_id;
    uint32_t status;
    uint32_t pages; // mapped user pages, shared ones counted in each holder
    uint32_t ticks; // timer ticks it was running at
    char name[ENV_NAME_MAX];
};
static_assert(sizeof(EnvInfo) == 52);
static_assert(offsetof(EnvInfo, ticks) == 16 && offsetof(EnvInfo, name) == 20);

// The file server is the environment in slot 1.
constexpr uint32_t FILE_SERVER_ENV_SLOT = 1;
constexpr uint32_t FILE_SERVER_ID_ADDR =
    USER_ENVS + FILE_SERVER_ENV_SLOT * sizeof(Env) + offsetof(Env, id);
static_assert(FILE_SERVER_ID_ADDR == 0x7f400d04);
