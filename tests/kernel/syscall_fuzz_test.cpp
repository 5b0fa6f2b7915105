// Random system calls with random and boundary arguments from several
// environments, each granted some device rights or none. After every call
// that fails, the kernel's records (every Env in use and its saved registers,
// the run queue, the page tables, reference counts, free pages) and the
// caller's memory are as they were; after every call the invariants hold.
//
// The seed is printed; SYSCALL_FUZZ_SEED replays a run (or "random" picks a
// new one) and SYSCALL_FUZZ_CALLS changes the number of calls.
#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "abi/devices.h"
#include "abi/pte.h"
#include "kernel/core/mailbox.h"
#include "syscall_test_support.h"

namespace {

constexpr uint64_t DEFAULT_SEED = 0x5eed0f5ca11ed;
constexpr uint32_t DEFAULT_CALLS = 150000;
constexpr uint32_t FULL_WALK_EVERY = 4096; // calls between exhaustive page-table walks
constexpr int MAX_LIVE = 6;                // environments besides the sentinel
constexpr size_t MAX_MAP_VAS = 24;         // distinct pages the fuzzer may map
// The status word of a user program at its trap.
constexpr uint32_t USER_STATUS = STATUS_IM7 | STATUS_UM | STATUS_EXL | STATUS_IE;

struct Rng {
    uint64_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool one_in(uint32_t n) { return below(n) == 0; }
    template <typename T, size_t N> T pick(const T (&options)[N]) { return options[below(N)]; }
};

uint64_t env_u64(const char *name, uint64_t fallback) {
    const char *text = getenv(name);
    if (!text || !*text) return fallback;
    if (std::string(text) == "random")
        return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return strtoull(text, nullptr, 0);
}

// Test memory the calls read and write: strings of every length class, output
// buffers, a register frame, and a string that runs into an unmapped page.
struct UserMemory {
    uint8_t *arena = nullptr; // one page, followed by a hole
    uint8_t *top = nullptr;   // the last page below USER_VA_TOP
    uint8_t *bottom = nullptr;

    static constexpr uint32_t DIR_1023 = 0;          // 1023 characters and a NUL
    static constexpr uint32_t DIR_OUT = 1024;        // room for a directory
    static constexpr uint32_t FRAME = 2048;          // a TrapFrame
    static constexpr uint32_t STRINGS = 2304;        // 8 slots of 64 bytes
    static constexpr uint32_t NAME_OUT = 2816;       // 32 bytes
    static constexpr uint32_t VALUE_OUT = 2848;      // 32 bytes
    static constexpr uint32_t DEV_BUF = 2880;        // 8 bytes
    static constexpr uint32_t MANY_NAMES = 2944;     // 64 distinct names, 4 bytes each
    static constexpr uint32_t INTO_HOLE = 4096 - 40; // no NUL before the hole

    uint32_t va(uint8_t *page, uint32_t offset) const { return uva(page + offset); }

    bool map() {
        void *p = mmap(nullptr, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) return false;
        arena = static_cast<uint8_t *>(p);
        munmap(arena + PAGE_SIZE, PAGE_SIZE);
        top = top_page();
        bottom = bottom_page();
        return top && bottom;
    }

    void fill(Rng &rng) {
        memset(arena, '#', PAGE_SIZE);
        memset(arena + DIR_1023, 'd', 1023);
        arena[DIR_1023] = '/';
        arena[DIR_1023 + 1023] = '\0';
        static const char *const names[] = {"", "a", "b", "PATH", "path", "HOME", "x"};
        for (uint32_t slot = 0; slot < 8; slot++) {
            char *s = reinterpret_cast<char *>(arena + STRINGS + slot * 64);
            if (slot < 7) {
                strcpy(s, names[slot]);
            } else { // 29, 30 or 31 characters: at and past the limit
                uint32_t len = 29 + rng.below(3);
                memset(s, 'L', len);
                s[len] = '\0';
            }
        }
        for (uint32_t i = 0; i < 64; i++)
            snprintf(reinterpret_cast<char *>(arena + MANY_NAMES + 4 * i), 4, "n%02u", i);
        auto *frame = reinterpret_cast<uint32_t *>(arena + FRAME);
        for (uint32_t i = 0; i < sizeof(TrapFrame) / 4; i++) frame[i] = rng.next();
        // The top page: a 1024-character directory, then strings that reach USER_VA_TOP.
        memset(top, 'T', PAGE_SIZE);
        top[1024] = '\0';
        strcpy(reinterpret_cast<char *>(top + 2048), "top");
        strcpy(reinterpret_cast<char *>(bottom), "bottom");
        memset(bottom + 8, 0, 64);
    }
};

// An environment with an address space: runnable or not, neither free nor a zombie.
bool is_live(const Env &e) {
    return e.status == ENV_STATUS_RUNNABLE || e.status == ENV_STATUS_NOT_RUNNABLE;
}

struct Call {
    uint32_t number;
    uint32_t a[5];
};

std::string describe(const Call &c) {
    std::ostringstream out;
    out << "call " << c.number << " (" << std::hex;
    for (uint32_t x : c.a) out << " 0x" << x;
    out << " )";
    return out.str();
}

// What must not change when a call fails: kept between calls and compared in
// place, since most calls fail.
struct State {
    std::vector<uint32_t> slots;    // the slots in use, and the free slot taken next
    std::vector<uint8_t> env_bytes; // their records
    std::vector<uint8_t> frames;    // the saved registers of those in use, kept apart
    uint32_t free_envs = 0;
    const Env *queue_first = nullptr;
    Env *const *queue_last = nullptr;
    std::vector<Pte> entries; // per live env: directory and table entries at known pages
    uint32_t free_pages = 0;
    std::vector<uint8_t> user_bytes; // the caller-visible test memory
};

struct Fuzzer {
    Rng rng;
    UserMemory mem;
    Env *sentinel = nullptr; // always runnable, never a caller: schedule() always has someone
    uint32_t boot_pages = 0;
    // The slots that are not free (live or zombie), the sentinel's among them,
    // and each one's place in that list plus one (0: free). A call reaches the
    // environments in use, and a free slot only by taking it: the first of the
    // kernel's free list (linked through free_link), which the harness follows.
    // So the work after a call goes with the environments in use, not with
    // the slots ever used: the kernel reuses the slot freed longest ago, and
    // over a run every slot is used.
    std::vector<uint32_t> used;
    std::array<uint16_t, NENV> place{};
    static constexpr uint32_t NO_SLOT = NENV;
    uint32_t free_first = NO_SLOT; // the slot the next allocation takes
    Env *free_second = nullptr;    // its free_link.next before the last allocation
    std::vector<uint32_t> map_vas; // page-aligned; every user mapping lies at one of them
    std::vector<uint32_t> dead_ids;
    uint32_t stack[8]{}; // the caller's stack: arguments 4 and 5 at +16, +20
    std::string failure;
    bool harness_changed = false; // records changed outside a call: snapshot again
    uint32_t keeper_id = 0;       // see keeper()
    Call current{};
    std::vector<uint32_t> scratch_mapped, scratch_tables;
    std::vector<uint8_t> scratch_frames, scratch_counts;
    std::vector<std::vector<uint8_t>> checked_vars =
        std::vector<std::vector<uint8_t>>(NENV); // per slot: the table as last checked

    // Counters, to show the run exercised what it should.
    uint32_t succeeded = 0, refused = 0, gave_up_cpu = 0, killed = 0, delivered_then_failed = 0;
    uint32_t table_full = 0;

    // --- environments ---------------------------------------------------------

    static uint32_t slot_of(const Env *e) { return static_cast<uint32_t>(e - envs); }

    // The first free slot, found by a walk of the whole table: the one no other
    // free slot links to. Needed only when the harness cannot follow the list.
    static uint32_t find_free_first() {
        std::vector<bool> linked(NENV);
        for (uint32_t i = 0; i < NENV; i++) {
            const Env *next = envs[i].free_link.next;
            if (envs[i].status == ENV_STATUS_FREE && next) linked[slot_of(next)] = true;
        }
        for (uint32_t i = 0; i < NENV; i++) {
            if (envs[i].status == ENV_STATUS_FREE && !linked[i]) return i;
        }
        return NO_SLOT;
    }

    // Before anything that may allocate: where the free list goes on.
    void before_allocating() {
        free_second = free_first == NO_SLOT ? nullptr : envs[free_first].free_link.next;
    }

    // An environment the kernel has just made.
    void note_taken(const Env *e) {
        uint32_t slot = slot_of(e);
        if (place[slot]) return;
        used.push_back(slot);
        place[slot] = static_cast<uint16_t>(used.size());
        if (slot == free_first)
            free_first = free_second ? slot_of(free_second) : NO_SLOT;
        else // not the list's first: the harness has lost track of it
            free_first = find_free_first();
    }

    // Drops the slots freed since the last look.
    void note_freed() {
        size_t kept = 0;
        for (uint32_t slot : used) {
            if (envs[slot].status == ENV_STATUS_FREE) {
                place[slot] = 0;
            } else {
                used[kept++] = slot;
                place[slot] = static_cast<uint16_t>(kept);
            }
        }
        if (kept != used.size() && free_first == NO_SLOT) free_first = find_free_first();
        used.resize(kept);
    }

    std::vector<Env *> live() {
        std::vector<Env *> v;
        for (uint32_t i : used) {
            if (is_live(envs[i]) && &envs[i] != sentinel) v.push_back(&envs[i]);
        }
        return v;
    }

    Env *new_root() {
        Env *e;
        before_allocating();
        if (env_alloc(&e, 0) != 0) return nullptr;
        note_taken(e);
        // As the boot line would grant them (never kernel mode: these are
        // user programs).
        static const uint32_t rights[] = {0,
                                          0,
                                          ENV_FLAG_DEVICE_CONSOLE,
                                          ENV_FLAG_DEVICE_IDE,
                                          ENV_FLAG_DEVICE_RESET,
                                          ENV_FLAG_DEVICES};
        e->flags = rng.pick(rights);
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
        harness_changed = true;
        return e;
    }

    // Keeps a few runnable callers and no more than MAX_LIVE environments.
    // The harness stands in for the rest of the system: it wakes an idle
    // environment (as a parent or a message would) and ends the emptiest idle
    // one when there are too many (never the keeper's line, while another
    // will do), so that long-lived callers fill their tables.
    Env *pick_caller() {
        std::vector<Env *> all = live();
        sim_set_curenv(sentinel); // ending an environment must not end the one being served
        auto idle = [&] {
            std::vector<Env *> v;
            for (Env *e : all) {
                if (e->status != ENV_STATUS_RUNNABLE) v.push_back(e);
            }
            return v;
        };
        while (static_cast<int>(all.size()) >= MAX_LIVE) {
            std::vector<Env *> pool = idle();
            if (pool.empty()) pool = all;
            std::vector<Env *> spared = pool;
            std::erase_if(spared, [&](Env *e) { return keeps(e); });
            if (!spared.empty()) pool = spared;
            Env *victim = *std::min_element(pool.begin(), pool.end(), [](Env *a, Env *b) {
                return a->var_count < b->var_count;
            });
            dead_ids.push_back(victim->id);
            env_destroy(victim);
            note_freed();
            harness_changed = true;
            all = live();
        }
        std::vector<Env *> runnable;
        for (Env *e : all) {
            if (e->status == ENV_STATUS_RUNNABLE) runnable.push_back(e);
        }
        if (runnable.size() < 3) {
            std::vector<Env *> sleeping = idle();
            Env *e = nullptr;
            if (!sleeping.empty() && !rng.one_in(4)) {
                e = sleeping[rng.below(static_cast<uint32_t>(sleeping.size()))];
                e->status = ENV_STATUS_RUNNABLE;
                env_queue_append(&env_sched_list, e);
                harness_changed = true;
            } else {
                e = new_root();
            }
            if (e) runnable.push_back(e);
        }
        return runnable[rng.below(static_cast<uint32_t>(runnable.size()))];
    }

    // The environment half the variables are set by, as a shell's gather in
    // it: one that lives on, so that its table fills up. The harness ends
    // neither it nor what it descends from, and wakes it for its turn; once
    // it has ended, the runnable environment with the most variables follows.
    Env *keeper() {
        Env *k = &envs[envx(keeper_id)];
        if (keeper_id == 0 || k->id != keeper_id || !is_live(*k)) {
            k = nullptr;
            for (Env *e : live()) {
                if (e->status == ENV_STATUS_RUNNABLE && (!k || e->var_count > k->var_count)) k = e;
            }
            keeper_id = k->id;
        }
        if (k->status != ENV_STATUS_RUNNABLE) {
            k->status = ENV_STATUS_RUNNABLE;
            env_queue_append(&env_sched_list, k);
            harness_changed = true;
        }
        return k;
    }

    // The keeper and the environments above it.
    bool keeps(const Env *e) {
        uint32_t id = keeper_id;
        for (uint32_t depth = 0; id != 0 && depth < NENV; depth++) {
            const Env &k = envs[envx(id)];
            if (k.id != id || !is_live(k)) return false;
            if (&k == e) return true;
            id = k.parent_id;
        }
        return false;
    }

    // --- arguments ------------------------------------------------------------

    // Arguments that end the caller (its own id for destroy and exit, memory
    // it does not have) are rare, so that environments live long enough to
    // fill their variable tables.
    bool rare() { return rng.one_in(64); }

    uint32_t envid() {
        std::vector<Env *> all = live();
        switch (rng.below(10)) {
        case 0:
        case 1: return 0;
        case 2: return sentinel->id;
        case 3: return dead_ids.empty() ? 0xdead0000 : dead_ids[rng.below(dead_ids.size())];
        case 4: return rng.next();
        default: return all.empty() ? 0 : all[rng.below(all.size())]->id;
        }
    }

    // An environment other than the caller, unless rarely.
    uint32_t target_to_end(const Env *caller) {
        for (int tries = 0; tries < 4; tries++) {
            uint32_t id = envid();
            if (rare() || (id != 0 && id != caller->id)) return id;
        }
        return sentinel->id;
    }

    // A random address the kernel must not touch: out of range, or in range
    // with nothing mapped (sim checks presence only, so a random hit on the
    // test program's read-only pages must be avoided).
    uint32_t random_va() {
        for (;;) {
            uint32_t va = rng.next();
            if (!in_user_range(va) || !arch_user_access_ok(va, 1, false)) return va;
        }
    }

    uint32_t out_of_range() {
        static const uint32_t edges[] = {USER_VA_LOW - 1, USER_VA_TOP, 0,          0x80000000,
                                         0xfffff000,      0xffffffff,  0x7fc00000, 0x7f400000};
        return rng.pick(edges);
    }

    // An address that may get a page mapped at it.
    uint32_t map_va() {
        uint32_t r = rng.below(20);
        if (r < 2) return out_of_range();
        if (r == 2 && map_vas.size() < MAX_MAP_VAS) {
            uint32_t va = page_round_down(USER_VA_LOW + rng.below(USER_VA_TOP - USER_VA_LOW));
            map_vas.push_back(va);
            return va;
        }
        uint32_t va = map_vas[rng.below(map_vas.size())];
        return rng.one_in(8) ? va + rng.below(PAGE_SIZE) : va; // unaligned: the same page
    }

    uint32_t perm() {
        static const uint32_t bits[] = {PTE_COW,   PTE_SHARED,     PTE_GLOBAL, PTE_VALID,
                                        PTE_DIRTY, PTE_C_UNCACHED, PTE_DIRTY,  PTE_DIRTY | PTE_COW,
                                        0x4,       0x1000,         0xffffffff, 0};
        uint32_t p = 0;
        for (uint32_t n = rng.below(3) + 1; n > 0; n--) p |= rng.pick(bits);
        return rng.one_in(16) ? rng.next() : p;
    }

    // A pointer to a NUL-terminated string, or to something that is not one.
    uint32_t string_va() {
        if (rare()) return rng.one_in(2) ? mem.va(mem.arena, UserMemory::INTO_HOLE) : random_va();
        switch (rng.below(16)) {
        case 0: return out_of_range();
        case 1: return mem.va(mem.top, PAGE_SIZE - 1 - rng.below(4)); // runs out of range
        case 2: return mem.va(mem.top, 0);                            // 1024 characters
        case 3: return mem.va(mem.top, 2048);
        case 4: return mem.va(mem.bottom, 0); // USER_VA_LOW
        case 5: return mem.va(mem.arena, UserMemory::DIR_1023);
        case 6: return out_of_range();
        case 7:
        case 8:
        case 9:
        case 10:
        case 11: return mem.va(mem.arena, UserMemory::MANY_NAMES + 4 * rng.below(64));
        default: return mem.va(mem.arena, UserMemory::STRINGS + 64 * rng.below(8));
        }
    }

    uint32_t buffer_va(uint32_t room) {
        if (rare())
            return rng.one_in(2) ? mem.va(mem.arena, PAGE_SIZE - rng.below(room)) : random_va();
        switch (rng.below(10)) {
        case 0: return USER_VA_TOP - room + rng.below(3) - 1; // fits, or one byte short
        case 1:
        case 2: return out_of_range();
        case 3:
        case 4: return USER_VA_LOW;
        default: {
            static const uint32_t offsets[] = {UserMemory::DIR_OUT, UserMemory::NAME_OUT,
                                               UserMemory::VALUE_OUT, UserMemory::STRINGS};
            return mem.va(mem.arena, rng.pick(offsets));
        }
        }
    }

    uint32_t device_pa() {
        static const uint32_t edges[] = {CONSOLE_PA,
                                         CONSOLE_PA + 1,
                                         CONSOLE_PA + 2,
                                         CONSOLE_PA + 0x1c,
                                         CONSOLE_PA + 0x1f,
                                         CONSOLE_PA + 0x20,
                                         CONSOLE_PA - 1,
                                         IDE_PA,
                                         IDE_PA + 4,
                                         IDE_PA + 7,
                                         IDE_PA + 8,
                                         0xfffffffc,
                                         0,
                                         CONSOLE_DATA_REG};
        return rng.one_in(10) ? rng.next() : rng.pick(edges);
    }

    uint32_t device_va() {
        if (rare()) return rng.one_in(2) ? mem.va(mem.arena, PAGE_SIZE - 2) : random_va();
        switch (rng.below(8)) {
        case 0: return USER_VA_LOW + rng.below(4) - 1;
        case 1: return USER_VA_TOP - rng.below(5);
        case 2: return out_of_range();
        default: return mem.va(mem.arena, UserMemory::DEV_BUF + rng.below(4));
        }
    }

    uint32_t index() {
        static const uint32_t edges[] = {0xffffffff, 0x80000000, 30, 31};
        return rng.one_in(4) ? rng.pick(edges) : rng.below(12);
    }

    Call make_call(const Env *caller) {
        Call c{};
        // Variables get extra turns so that tables fill up before their owners end.
        c.number = rng.one_in(4) ? SYS_SET_ENV_VAR : rng.below(SYSCALL_COUNT);
        // A panic ends its caller: as rare as the other calls that do.
        if (c.number == SYS_PANIC && !rare())
            c.number = rng.one_in(2) ? SYSCALL_COUNT + rng.below(4) : 0xffffffff;
        uint32_t *a = c.a;
        switch (c.number) {
        case SYS_PUTCHAR: a[0] = rng.next(); break;
        case SYS_PANIC: a[0] = string_va(); break;
        case SYS_PRINT_CONS: {
            static const uint32_t counts[] = {0, 1, 2, 3, 17, 0xffffffff, 0x80000000, 0xfffffffe};
            a[0] = rng.one_in(4) ? USER_VA_TOP - 2 : string_va();
            a[1] = rng.pick(counts);
            break;
        }
        case SYS_ENV_DESTROY: a[0] = target_to_end(caller); break;
        case SYS_ENV_EXIT: a[0] = target_to_end(caller), a[1] = rng.next(); break;
        case SYS_SET_TLB_MOD_ENTRY: a[0] = envid(), a[1] = rng.next(); break;
        case SYS_MEM_ALLOC: a[0] = envid(), a[1] = map_va(), a[2] = perm(); break;
        case SYS_MEM_MAP:
            a[0] = envid(), a[1] = map_va(), a[2] = envid(), a[3] = map_va(), a[4] = perm();
            break;
        case SYS_MEM_UNMAP: a[0] = envid(), a[1] = map_va(); break;
        case SYS_SET_ENV_STATUS: {
            static const uint32_t statuses[] = {1, 1, 2, 2, 0, 3, 0xffffffff};
            a[0] = envid(), a[1] = rng.pick(statuses);
            break;
        }
        case SYS_SET_TRAPFRAME: {
            uint32_t frames[] = {mem.va(mem.arena, UserMemory::FRAME),
                                 USER_VA_TOP - sizeof(TrapFrame),
                                 USER_VA_TOP - sizeof(TrapFrame) + 1,
                                 USER_VA_LOW - 1,
                                 0xffffffff - 100,
                                 rare() ? random_va() : USER_VA_TOP};
            a[0] = envid(), a[1] = rng.pick(frames);
            break;
        }
        case SYS_IPC_TRY_SEND:
            a[0] = envid(), a[1] = rng.next(), a[2] = rng.one_in(3) ? 0 : map_va(), a[3] = perm();
            break;
        case SYS_IPC_RECV: a[0] = rng.one_in(3) ? 0 : map_va(); break;
        case SYS_SET_ALARM: {
            static const uint32_t times[] = {
                0, 1, 2, 5, 5, 20, 100, ALARM_MS_MAX, ALARM_MS_MAX + 1, 0xffffffff};
            a[0] = rng.pick(times);
            break;
        }
        case SYS_WRITE_DEV:
        case SYS_READ_DEV: {
            static const uint32_t lengths[] = {1, 2, 4, 4, 0, 3, 8, 0xfffffffc};
            a[0] = device_va(), a[1] = device_pa(), a[2] = rng.pick(lengths);
            break;
        }
        case SYS_WRITE_DEV_BLOCK:
        case SYS_READ_DEV_BLOCK: {
            static const uint32_t lengths[] = {4, 512, 4096, 0, 2, 510, 4100, 0xfffffffc};
            uint32_t len = rng.pick(lengths);
            a[0] = rng.one_in(4) ? device_va() : buffer_va(len && len <= 4096 ? len : 64);
            a[1] = rng.one_in(4) ? device_pa() : IDE_PA, a[2] = len;
            break;
        }
        case SYS_GET_ENV_DIR: a[0] = envid(), a[1] = buffer_va(ENV_DIR_SIZE); break;
        case SYS_SET_ENV_DIR: a[0] = envid(), a[1] = string_va(); break;
        case SYS_GET_ENV_VAR:
            a[0] = envid(), a[1] = string_va(), a[2] = buffer_va(ENV_VAR_FIELD);
            break;
        case SYS_SET_ENV_VAR: {
            static const uint32_t flags[] = {0, 1, 1, 2, 0xffffffff};
            a[0] = envid(), a[1] = string_va(), a[2] = string_va(), a[3] = rng.pick(flags);
            break;
        }
        case SYS_REMOVE_ENV_VAR: a[0] = envid(), a[1] = string_va(); break;
        case SYS_GET_ENV_VAR_COUNT: a[0] = envid(); break;
        case SYS_GET_ENV_ID_VAR:
            a[0] = envid(), a[1] = index(), a[2] = buffer_va(ENV_VAR_FIELD),
            a[3] = buffer_va(ENV_VAR_FIELD);
            break;
        case SYS_READ_KLOG: {
            static const uint32_t lengths[] = {0, 1, 64, 300, 0x80000000, 0xffffffff};
            uint32_t len = rng.pick(lengths);
            a[0] = buffer_va(sizeof(uint32_t)), a[1] = buffer_va(len && len < 4096 ? len : 64),
            a[2] = len;
            break;
        }
        case SYS_GET_ENV_INFO: a[0] = envid(), a[1] = buffer_va(sizeof(EnvInfo)); break;
        case SYS_SET_ENV_NAME: a[0] = envid(), a[1] = string_va(); break;
        case SYS_GET_CLOCK: a[0] = buffer_va(sizeof(ClockTime)); break;
        case SYS_TRACE_ENV: a[0] = envid(); break;
        default: break; // getenvid, yield, exofork, cgetc, numbers out of range
        }
        return c;
    }

    // --- state ----------------------------------------------------------------

    // Directory and table entries of every live environment at every page the
    // fuzzer has used: where every user mapping lies.
    template <typename Visit> void for_each_entry(const std::vector<uint32_t> &slots, Visit visit) {
        for (uint32_t i : slots) {
            const Env &e = envs[i];
            if (!is_live(e)) continue;
            for (uint32_t va : map_vas) {
                Pte pde = e.page_dir[pdx(va)];
                visit(pde);
                visit(pde & PTE_VALID ? static_cast<Pte *>(arch_pa_to_kva(pte_addr(pde)))[ptx(va)]
                                      : 0);
            }
        }
    }

    void user_memory(std::vector<uint8_t> &out) {
        out.assign(mem.arena, mem.arena + PAGE_SIZE);
        out.insert(out.end(), mem.top, mem.top + PAGE_SIZE);
        out.insert(out.end(), mem.bottom, mem.bottom + 128);
    }

    void snapshot(State &s) {
        s.slots = used;
        if (free_first != NO_SLOT) s.slots.push_back(free_first);
        s.env_bytes.clear();
        for (uint32_t i : s.slots) {
            const auto *record = reinterpret_cast<const uint8_t *>(&envs[i]);
            s.env_bytes.insert(s.env_bytes.end(), record, record + sizeof(Env));
        }
        frame_bytes(s.slots, s.frames);
        s.free_envs = env_free_count();
        s.queue_first = env_sched_list.first;
        s.queue_last = env_sched_list.last;
        s.entries.clear();
        for_each_entry(s.slots, [&](Pte p) { s.entries.push_back(p); });
        s.free_pages = page_free_count();
        user_memory(s.user_bytes);
    }

    // Read where the records say (env_frame goes by the id): compared only
    // once the records are known to be unchanged.
    static void frame_bytes(const std::vector<uint32_t> &slots, std::vector<uint8_t> &out) {
        out.clear();
        for (uint32_t i : slots) {
            if (envs[i].status == ENV_STATUS_FREE) continue;
            const auto *f = reinterpret_cast<const uint8_t *>(env_frame(&envs[i]));
            out.insert(out.end(), f, f + sizeof(TrapFrame));
        }
    }

    // Reference counts need no snapshot: unchanged entries plus check_pages
    // (counts equal mappings) cover them. Every other slot was free and is
    // not the list's first: no call reaches it. One taken for good would
    // change the number of free environments.
    std::string changes_since(const State &s) {
        for (size_t n = 0; n < s.slots.size(); n++) {
            if (memcmp(s.env_bytes.data() + n * sizeof(Env), &envs[s.slots[n]], sizeof(Env)) != 0)
                return "the Env in slot " + std::to_string(s.slots[n]);
        }
        if (s.free_envs != env_free_count()) return "the number of free environments";
        frame_bytes(s.slots, scratch_frames);
        if (scratch_frames != s.frames) return "the saved registers of an environment";
        if (s.queue_first != env_sched_list.first || s.queue_last != env_sched_list.last)
            return "the run queue head";
        size_t n = 0;
        bool entries_same = true;
        for_each_entry(s.slots, [&](Pte p) {
            entries_same = entries_same && n < s.entries.size() && s.entries[n] == p;
            n++;
        });
        if (!entries_same || n != s.entries.size()) return "a page table";
        if (s.free_pages != page_free_count()) return "the number of free pages";
        if (memcmp(s.user_bytes.data(), mem.arena, PAGE_SIZE) != 0 ||
            memcmp(s.user_bytes.data() + PAGE_SIZE, mem.top, PAGE_SIZE) != 0 ||
            memcmp(s.user_bytes.data() + 2 * PAGE_SIZE, mem.bottom, 128) != 0)
            return "the caller's memory";
        return "";
    }

    bool fail(const std::string &why) {
        failure = why;
        return false;
    }

    bool check_queue() {
        std::vector<uint8_t> &times_queued = scratch_counts; // by place in used
        times_queued.assign(used.size(), 0);
        Env **link = &env_sched_list.first;
        uint32_t length = 0;
        for (Env *e = env_sched_list.first; e; e = e->sched_link.next) {
            uint32_t slot = slot_of(e);
            if (slot >= NENV || !place[slot] || ++length > used.size())
                return fail("run queue holds a stranger or loops");
            if (e->sched_link.prev_next != link) return fail("run queue back link broken");
            link = &e->sched_link.next;
            times_queued[place[slot] - 1]++;
        }
        if (env_sched_list.last != link) return fail("run queue tail pointer wrong");
        for (size_t n = 0; n < used.size(); n++) {
            bool runnable = envs[used[n]].status == ENV_STATUS_RUNNABLE;
            if (times_queued[n] != (runnable ? 1 : 0))
                return fail("slot " + std::to_string(used[n]) + ": runnable and queued disagree");
        }
        return true;
    }

    bool check_vars(const Env &e) {
        if (e.var_count < 0 || e.var_count > ENV_VAR_MAX) return fail("var_count out of 0..30");
        if (!memchr(e.dir, '\0', sizeof e.dir)) return fail("dir without its NUL");
        std::array<const char *, ENV_VAR_MAX> names;
        for (int32_t i = 0; i < e.var_count; i++) {
            const EnvVar &v = e.vars[i];
            if (!memchr(v.name, '\0', ENV_VAR_FIELD) || !memchr(v.value, '\0', ENV_VAR_FIELD))
                return fail("variable string runs past its field");
            names[i] = v.name;
        }
        auto end = names.begin() + e.var_count;
        std::sort(names.begin(), end,
                  [](const char *a, const char *b) { return strcmp(a, b) < 0; });
        if (std::adjacent_find(names.begin(), end, [](const char *a, const char *b) {
                return strcmp(a, b) == 0;
            }) != end)
            return fail("duplicate variable name");
        return true;
    }

    // Every mapped page is counted once per mapping; directories and tables
    // once; and every physical page is free, the kernel's, a directory or
    // table, or mapped.
    bool check_pages() {
        std::vector<uint32_t> &mapped = scratch_mapped; // page numbers, once per mapping
        mapped.clear();
        uint32_t structure_pages = 0;
        for (uint32_t i : used) {
            const Env &e = envs[i];
            if (!is_live(e)) continue;
            Page *dir_page = pa2page(arch_kva_to_pa(e.page_dir));
            if (dir_page->ref_count != 1) return fail("page directory ref_count not 1");
            std::vector<uint32_t> &tables = scratch_tables;
            tables.clear();
            for (uint32_t va : map_vas) {
                Pte pde = e.page_dir[pdx(va)];
                if (!(pde & PTE_VALID)) continue;
                if (std::find(tables.begin(), tables.end(), pdx(va)) == tables.end()) {
                    tables.push_back(pdx(va));
                    if (pa2page(pte_addr(pde))->ref_count != 1)
                        return fail("page table ref_count not 1");
                }
                Pte pte = static_cast<Pte *>(arch_pa_to_kva(pte_addr(pde)))[ptx(va)];
                if (!(pte & PTE_VALID)) continue;
                if (pte & PTE_GLOBAL) return fail("a user mapping with the global bit");
                mapped.push_back(page_number(pte_addr(pte)));
            }
            structure_pages += 1 + static_cast<uint32_t>(tables.size());
        }
        std::sort(mapped.begin(), mapped.end());
        uint32_t distinct = 0;
        for (size_t i = 0; i < mapped.size();) {
            size_t j = i;
            while (j < mapped.size() && mapped[j] == mapped[i]) j++;
            if (pages[mapped[i]].ref_count != j - i)
                return fail("ref_count of page " + std::to_string(mapped[i]) + " is " +
                            std::to_string(pages[mapped[i]].ref_count) + ", mapped " +
                            std::to_string(j - i) + " times");
            distinct++;
            i = j;
        }
        if (page_free_count() + boot_pages + structure_pages + distinct != npage)
            return fail("physical pages unaccounted for (leak or double free)");
        return true;
    }

    // The premise of check_pages: nothing is mapped outside the known pages.
    bool full_walk() {
        if (!check_free_list()) return false;
        for (uint32_t i : used) {
            const Env &e = envs[i];
            if (!is_live(e)) continue;
            for (uint32_t d = 0; d < pdx(USER_VA_TOP); d++) {
                if (!(e.page_dir[d] & PTE_VALID)) continue;
                const Pte *table = static_cast<Pte *>(arch_pa_to_kva(pte_addr(e.page_dir[d])));
                bool known_table = false;
                for (uint32_t va : map_vas) known_table |= pdx(va) == d;
                if (!known_table) return fail("a page table where nothing was asked to be mapped");
                for (uint32_t t = 0; t < PT_ENTRIES; t++) {
                    uint32_t va = d << PDE_SHIFT | t << PAGE_SHIFT;
                    if ((table[t] & PTE_VALID) &&
                        std::find(map_vas.begin(), map_vas.end(), va) == map_vas.end())
                        return fail("a mapping at a page nobody asked for");
                }
            }
        }
        return true;
    }

    // Ended environments: a zombie holds nothing but its record, for a parent
    // that lives; a live one has a live parent or none, so somebody may act on
    // it. The kernel's count of each one's children, by which it skips the
    // scan for them, is right.
    bool check_lineage() {
        std::vector<uint32_t> children(used.size()); // by place in used
        for (uint32_t i : used) {
            const Env &e = envs[i];
            if (e.parent_id == 0) continue;
            uint32_t parent = envx(e.parent_id);
            if (envs[parent].id != e.parent_id) continue;
            if (!place[parent]) return fail("a parent in a slot the harness thought free");
            children[place[parent] - 1]++;
        }
        for (size_t n = 0; n < used.size(); n++) {
            uint32_t i = used[n];
            const Env &e = envs[i];
            if (env_child_count(&e) != children[n])
                return fail("slot " + std::to_string(i) + " counted " +
                            std::to_string(env_child_count(&e)) + " children, has " +
                            std::to_string(children[n]));
            const Env &parent = envs[envx(e.parent_id)];
            bool parent_live = e.parent_id != 0 && parent.id == e.parent_id && is_live(parent);
            if (e.status == ENV_STATUS_ZOMBIE) {
                if (e.page_dir) return fail("a zombie kept its address space");
                if (!parent_live) return fail("a zombie whose parent has ended");
            } else if (e.parent_id != 0 && !parent_live) {
                return fail("an environment whose parent has ended, left to nobody");
            }
        }
        return true;
    }

    // The records every program reads never show saved registers: those in
    // use after every call (a free slot's record changes only as it is taken,
    // and then it is in use), every slot at the full walks.
    bool check_frames_hidden(uint32_t slot) {
        static const TrapFrame zero{};
        if (memcmp(&envs[slot].trap_frame, &zero, sizeof zero) == 0) return true;
        return fail("slot " + std::to_string(slot) + " shows registers in its record");
    }

    // The premise of the bookkeeping: every slot not in use is free, on the
    // kernel's free list, which starts where the harness thinks.
    bool check_free_list() {
        std::vector<bool> seen(NENV);
        uint32_t count = 0;
        for (uint32_t i = free_first; i != NO_SLOT;) {
            if (seen[i] || place[i] || envs[i].status != ENV_STATUS_FREE || envs[i].id != 0)
                return fail("slot " + std::to_string(i) + " on the free list is not free");
            seen[i] = true;
            count++;
            const Env *next = envs[i].free_link.next;
            i = next ? slot_of(next) : NO_SLOT;
            if (next && i >= NENV) return fail("the free list leaves the table");
        }
        if (count != NENV - used.size())
            return fail(std::to_string(NENV - count) + " slots are off the free list, the " +
                        "harness knows " + std::to_string(used.size()) + " in use");
        if (free_first != find_free_first()) return fail("the free list starts elsewhere");
        for (uint32_t i = 0; i < NENV; i++) {
            if (!check_frames_hidden(i)) return false;
        }
        return true;
    }

    bool invariants() {
        if (free_first != NO_SLOT && envs[free_first].status != ENV_STATUS_FREE)
            return fail("slot " + std::to_string(free_first) + " was taken, and no call said so");
        if (!check_queue() || !check_pages() || !check_lineage()) return false;
        for (uint32_t i : used) {
            if (!check_frames_hidden(i)) return false;
        }
        if (std::string stale = sim_tlb_stale_entry(); !stale.empty()) return fail(stale);
        if (const char *why = mailbox_inconsistency()) return fail(why);
        for (uint32_t i : used) {
            const Env &e = envs[i];
            if (!is_live(e)) continue;
            // A table whose bytes have not changed since it was checked still holds.
            const auto *table = reinterpret_cast<const uint8_t *>(&e.var_count);
            constexpr size_t TABLE_BYTES = sizeof e.var_count + sizeof e.vars;
            static_assert(offsetof(Env, vars) == offsetof(Env, var_count) + sizeof(int32_t));
            std::vector<uint8_t> &seen = checked_vars[i];
            if (seen.size() == TABLE_BYTES && memcmp(seen.data(), table, TABLE_BYTES) == 0 &&
                memchr(e.dir, '\0', sizeof e.dir))
                continue;
            if (!check_vars(e)) return false;
            seen.assign(table, table + TABLE_BYTES);
        }
        return true;
    }

    // --- one call -------------------------------------------------------------

    bool step(State &before, bool &before_valid) {
        Env *caller = pick_caller();
        size_t known_pages = map_vas.size();
        Call call = current = make_call(caller);
        // Half the variables go to the runnable environment that holds the
        // most, as a shell's gather in it, so that some table fills up before
        // its owner ends.
        if (call.number == SYS_SET_ENV_VAR && rng.one_in(2)) caller = keeper();
        uint32_t caller_id = caller->id;
        sim_set_curenv(caller);
        if (harness_changed || map_vas.size() != known_pages) before_valid = false;
        harness_changed = false;
        // Time passes now and then: alarms go off, waking receivers.
        if (rng.one_in(16)) {
            for (uint32_t t = rng.below(100) + 1; t > 0; t--) alarm_tick();
            before_valid = false;
        }
        if (!before_valid) {
            snapshot(before);
            before_valid = true;
        }

        // A message to a waiting receiver is delivered before its page is
        // looked at: a later failure leaves the delivery in place.
        Env *receiver = nullptr;
        if (call.number == SYS_IPC_TRY_SEND && (call.a[2] == 0 || in_user_range(call.a[2])) &&
            envid2env(call.a[0], &receiver, 0) == 0 && !receiver->ipc_receiving)
            receiver = nullptr;

        // The caller's recent accesses, as its TLB refills cached them: a page
        // it may map, and where framecount reads that page's entries.
        uint32_t touched = map_vas[rng.below(static_cast<uint32_t>(map_vas.size()))];
        sim_tlb_refill(touched);
        sim_tlb_refill(USER_PAGE_TABLE + page_number(touched) * sizeof(Pte));
        sim_tlb_refill(USER_PAGE_DIR + pdx(touched) * sizeof(Pte));

        TrapFrame regs{};
        regs.regs[REG_A0] = call.number;
        regs.regs[REG_A1] = call.a[0];
        regs.regs[REG_A2] = call.a[1];
        regs.regs[REG_A3] = call.a[2];
        stack[4] = call.a[3];
        stack[5] = call.a[4];
        regs.regs[REG_SP] = uva(stack);
        regs.cp0_epc = 0x00400200;
        regs.cp0_status = USER_STATUS; // as the trap entry saved it
        sim.console_out.clear();
        int resumes = sim.resume_count;
        before_allocating();
        sim_trap(regs);
        if (sim.halted) return fail("the kernel halted");
        bool caller_ended = !is_live(*caller) || caller->id != caller_id;
        if (caller_ended &&
            std::find(dead_ids.begin(), dead_ids.end(), caller_id) == dead_ids.end())
            dead_ids.push_back(caller_id);
        if ((call.number == SYS_ENV_DESTROY || call.number == SYS_ENV_EXIT) && returned_ok() &&
            call.a[0] != 0)
            dead_ids.push_back(call.a[0]);
        if (dead_ids.size() > 16) dead_ids.erase(dead_ids.begin());
        if (call.number == SYS_EXOFORK && static_cast<int32_t>(frame().regs[REG_V0]) > 0) {
            const Env *kid = &envs[envx(frame().regs[REG_V0])];
            note_taken(kid);
            // Tracing alone is passed on, exactly as the maker has it.
            if ((kid->flags & ~ENV_FLAG_TRACED) != 0)
                return fail("an exofork child holds flags (rights) of its own");
            if ((kid->flags & ENV_FLAG_TRACED) != (caller->flags & ENV_FLAG_TRACED))
                return fail("an exofork child's tracing is not its maker's");
        }
        if (!curenv || curenv->status != ENV_STATUS_RUNNABLE)
            return fail("resumes an environment that is not runnable");
        if ((frame().cp0_status & (STATUS_UM | STATUS_IE)) != (STATUS_UM | STATUS_IE))
            return fail("resumes outside user mode or with interrupts off");

        bool returned = sim.resume_count == resumes;
        int32_t result = static_cast<int32_t>(frame().regs[REG_V0]);
        // sys_set_trapframe on the caller returns the new frame's register 2.
        bool frame_replaced = frame().cp0_epc != regs.cp0_epc + 4;
        bool failed = returned && result < 0 && !frame_replaced && call.number != SYS_GETENVID;

        if (!returned) {
            gave_up_cpu++;
            if (caller_ended) {
                bool ended_itself = call.number == SYS_ENV_DESTROY || call.number == SYS_ENV_EXIT;
                bool said_why = sim.console_out.find("killed") != std::string::npos ||
                                sim.console_out.find("] panic: ") != std::string::npos;
                if (!ended_itself && !said_why) return fail("the caller vanished without a word");
                if (!ended_itself) killed++;
            }
        }
        if (failed && receiver && (result == ERR_INVALID || result == ERR_NO_MEM)) {
            delivered_then_failed++;
            if (receiver->ipc_receiving || receiver->status != ENV_STATUS_RUNNABLE ||
                receiver->ipc_value != call.a[1] || receiver->ipc_from != caller_id)
                return fail("a failed send did not leave its value delivered");
            failed = false; // the records changed, as they may
        } else if (failed) {
            refused++;
            if (result == ERR_VAR_TABLE_FULL) table_full++;
            // A refused send changes the one word that keeps the sender's turn.
            if (call.number == SYS_IPC_TRY_SEND && result == ERR_NOT_RECEIVING) {
                Env *target = nullptr;
                if (envid2env(call.a[0], &target, 0) != 0) return fail("refused by no receiver");
                if (target != caller && caller->last_send_to != (target->id | ENV_SEND_WAITING))
                    return fail("a refused send did not keep the sender's turn");
                size_t n = static_cast<size_t>(
                    std::find(before.slots.begin(), before.slots.end(), slot_of(caller)) -
                    before.slots.begin());
                memcpy(before.env_bytes.data() + n * sizeof(Env) + offsetof(Env, last_send_to),
                       &caller->last_send_to, sizeof caller->last_send_to);
            }

            if (std::string what = changes_since(before); !what.empty())
                return fail("a failing call changed " + what);
        } else if (returned) {
            succeeded++;
        }
        if (!failed) before_valid = false;
        note_freed();
        // Calls that wrote the caller's memory: back to the known contents.
        if (!failed && (call.number == SYS_GET_ENV_DIR || call.number == SYS_GET_ENV_VAR ||
                        call.number == SYS_GET_ENV_ID_VAR || call.number == SYS_READ_DEV ||
                        call.number == SYS_READ_DEV_BLOCK || call.number == SYS_READ_KLOG ||
                        call.number == SYS_GET_ENV_INFO || call.number == SYS_GET_CLOCK))
            mem.fill(rng);
        return invariants();
    }

    TrapFrame &frame() { return *arch_trap_frame(); }
    bool returned_ok() { return frame().regs[REG_V0] == 0; }
};

TEST(SyscallFuzz, FailingCallsChangeNothingAndInvariantsHold) {
    const uint64_t seed = env_u64("SYSCALL_FUZZ_SEED", DEFAULT_SEED);
    const uint32_t calls = static_cast<uint32_t>(env_u64("SYSCALL_FUZZ_CALLS", DEFAULT_CALLS));
    printf("syscall fuzz: seed 0x%" PRIx64 ", %u calls (SYSCALL_FUZZ_SEED to replay)\n", seed,
           calls);

    sim_reset();
    Fuzzer f{};
    f.rng.state = seed | 1;
    ASSERT_TRUE(f.mem.map());
    f.mem.fill(f.rng);
    f.boot_pages = npage - page_free_count();
    f.map_vas = {USER_VA_LOW,
                 USER_VA_LOW + PAGE_SIZE,
                 0x00500000,
                 0x00501000,
                 0x00502000,
                 0x00503000,
                 0x00800000,
                 USER_VA_TOP - 2 * PAGE_SIZE,
                 USER_VA_TOP - PAGE_SIZE};
    f.free_first = Fuzzer::find_free_first();
    f.sentinel = f.new_root();
    ASSERT_NE(f.sentinel, nullptr);

    State before;
    bool before_valid = false;
    for (uint32_t i = 0; i < calls; i++) {
        bool ok = f.step(before, before_valid);
        if (ok && (i % FULL_WALK_EVERY == 0 || i + 1 == calls)) ok = f.full_walk();
        ASSERT_TRUE(ok) << f.failure << "\n  at call #" << i << ", " << describe(f.current)
                        << ", seed 0x" << std::hex << seed;
    }
    printf("syscall fuzz: %u succeeded, %u refused, %u gave up the processor (%u callers ended "
           "for bad addresses), %u sends failed after delivery, %u sets met a full table\n",
           f.succeeded, f.refused, f.gave_up_cpu, f.killed, f.delivered_then_failed, f.table_full);
    // The run reached every outcome.
    EXPECT_GT(f.succeeded, calls / 20);
    EXPECT_GT(f.refused, calls / 5);
    EXPECT_GT(f.killed, 0u);
    EXPECT_GT(f.delivered_then_failed, 0u);
    EXPECT_GT(f.table_full, 0u);
}

} // namespace
