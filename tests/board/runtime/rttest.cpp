// rttest: the user runtime on the board. Copy-on-write fork (a tree of
// children writing inherited memory, write faults resumed with every register
// kept, system calls writing copy-on-write pages, a store the handler must
// refuse), wait with exit codes, pipes (closed
// ends, dup onto 0 and 1, 1 MiB between two environments while the timer
// preempts them), and fork running out of environments and of memory half-way.
// One line per check, then a verdict; children report through exit codes.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/framecount.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

// The exit code of child `id`, or 1000 + wait's error.
int32_t code_of(int32_t id) {
    int32_t code = 0;
    int32_t r = rt::wait(id, &code);
    return r < 0 ? 1000 + r : code;
}

// Three pages of inherited data and a pattern that tells who wrote them.
constexpr uint32_t WORDS = 3 * PAGE_SIZE / 4;
uint32_t inherited[WORDS];

void fill(uint32_t seed) {
    for (uint32_t i = 0; i < WORDS; i++) inherited[i] = seed * 0x10001 + i;
}
bool holds(uint32_t seed) {
    for (uint32_t i = 0; i < WORDS; i++) {
        if (inherited[i] != seed * 0x10001 + i) return false;
    }
    return true;
}

extern "C" void store_keeping_registers(volatile uint32_t *target, volatile uint32_t *delay_target,
                                        uint32_t (&seen)[34]);

// The runtime resumes a write fault itself, from the frame the kernel saved:
// every register must come back as it was, for a store in a branch delay
// slot too, while the timer preempts at whatever point it falls on. The
// copy-on-write pages here are held by this environment alone (the handler
// makes them writable in place) and by a child too (the kernel copies them).
void check_write_fault_resume() {
    constexpr uint32_t PAGES = 0x20000000;
    constexpr uint32_t ROUNDS = 300;
    uint32_t wrong = 0;
    uint32_t faults_left = 0;
    for (uint32_t round = 0; round < ROUNDS; round++) {
        auto *first = reinterpret_cast<volatile uint32_t *>(PAGES + round % 1024 * 4);
        auto *second = reinterpret_cast<volatile uint32_t *>(PAGES + PAGE_SIZE + round % 1024 * 4);
        syscall_mem_alloc(0, PAGES, PTE_VALID | PTE_COW);
        syscall_mem_alloc(0, PAGES + PAGE_SIZE, PTE_VALID | PTE_COW);
        int32_t child = round % 2 == 0 ? rt::fork() : -1;
        if (child == 0) {
            syscall_yield();
            rt::exit(0);
        }
        uint32_t seen[34] = {};
        store_keeping_registers(first, second, seen);
        for (uint32_t n = 1; n < 32; n++) {
            if (n == 26 || n == 27 || n == 29) continue;
            uint32_t expected = n == 25   ? reinterpret_cast<uint32_t>(first)
                                : n == 24 ? reinterpret_cast<uint32_t>(second)
                                          : n * 0x1000 + 0x5a;
            wrong += seen[n] != expected;
        }
        wrong += seen[32] != 0x12345678u;
        wrong += seen[33] != 0x9abcdef0u;
        faults_left += ((page_entry(PAGES) | page_entry(PAGES + PAGE_SIZE)) & PTE_COW) != 0;
        if (child > 0) wrong += code_of(child) != 0;
    }
    check("write faults resume with every register as it was", wrong, 0);
    check("and with both pages made writable", faults_left, 0);
    syscall_mem_unmap(0, PAGES);
    syscall_mem_unmap(0, PAGES + PAGE_SIZE);
}

// Each child sees the parent's data, writes its own, forks a grandchild that
// does the same, and still sees its own afterwards.
void check_fork_tree() {
    fill(1);
    int32_t children[3];
    for (uint32_t k = 0; k < 3; k++) {
        children[k] = rt::fork();
        if (children[k] == 0) {
            if (!holds(1)) rt::exit(2);
            uint32_t on_stack = 100 + k;
            fill(10 + k);
            int32_t grandchild = rt::fork();
            if (grandchild == 0) {
                if (!holds(10 + k) || on_stack != 100 + k) rt::exit(3);
                fill(20 + k);
                rt::exit(holds(20 + k) ? 0 : 4);
            }
            if (grandchild < 0 || code_of(grandchild) != 0) rt::exit(5);
            rt::exit(holds(10 + k) && on_stack == 100 + k ? 0 : 6);
        }
    }
    for (int32_t child : children) check("a forked child sees its own copy", code_of(child), 0);
    check("the parent's data is unchanged", holds(1), 1);
    check("the parent's pages are its own again", framecount(reinterpret_cast<uint32_t>(inherited)),
          1);
}

// A buffer written by the kernel after fork, while it is copy-on-write in
// both parent and child.
char dir_buffer[ENV_DIR_SIZE];

void check_system_calls_write_cow_pages() {
    memset(dir_buffer, 'x', sizeof dir_buffer);
    int32_t child = rt::fork();
    if (child == 0) {
        int32_t r = syscall_get_env_dir(0, reinterpret_cast<uint32_t>(dir_buffer));
        rt::exit(r == 0 && strcmp(dir_buffer, "/") == 0 ? 0 : 1);
    }
    check("a child's system call writes its copy-on-write page", code_of(child), 0);
    check("the parent's copy is untouched", dir_buffer[0], 'x');
    check("the parent's system call writes its copy-on-write page",
          syscall_get_env_dir(0, reinterpret_cast<uint32_t>(dir_buffer)), 0);
    check("and the parent reads it", dir_buffer[0], '/');
}

void check_wait_codes() {
    int32_t child = rt::fork();
    if (child == 0) rt::exit(0);
    check("wait gives exit(0)", code_of(child), 0);
    check("a child is waited for once", rt::wait(child, nullptr), ERR_BAD_ENV);
    child = rt::fork();
    if (child == 0) rt::exit(42);
    check("wait gives exit(42)", code_of(child), 42);
    child = rt::fork();
    if (child == 0) {
        *reinterpret_cast<volatile uint32_t *>(0x10000000) = 1; // nothing mapped there
        rt::exit(0);
    }
    check("wait gives a fault's code", code_of(child), EXIT_CODE_FAULT);
    child = rt::fork();
    if (child == 0) {
        ipc_recv(nullptr, 0, nullptr);
        rt::exit(0);
    }
    check("destroying a child", syscall_env_destroy(static_cast<uint32_t>(child)), 0);
    check("wait gives a destroyed child's code", code_of(child), EXIT_CODE_DESTROYED);
    // A store to the program's code: the write-fault handler refuses it and
    // ends only that child, through _user_panic.
    child = rt::fork();
    if (child == 0) {
        *reinterpret_cast<volatile uint32_t *>(reinterpret_cast<uint32_t>(&check)) = 0;
        rt::exit(0);
    }
    check("a store the handler refuses ends the child", code_of(child), 255);
    check("wait on an id that is no child", rt::wait(static_cast<int32_t>(syscall_getenvid())),
          ERR_BAD_ENV);
}

void check_pipe_ends() {
    int32_t p[2];
    check("pipe", rt::pipe(p), 0);
    check("write into a pipe", rt::write(p[1], "abc", 3), 3);
    check("close the write end", rt::close(p[1]), 0);
    char buffer[8] = {};
    check("read what was written before the close", rt::read(p[0], buffer, sizeof buffer), 3);
    check("then the end", rt::read(p[0], buffer, sizeof buffer), 0);
    check("close the read end", rt::close(p[0]), 0);
    check("a closed descriptor", rt::read(p[0], buffer, 1), ERR_BAD_FD);

    check("pipe", rt::pipe(p), 0);
    int32_t child = rt::fork();
    if (child == 0) {
        rt::close(p[1]);
        rt::exit(rt::close(p[0]));
    }
    check("the child closed its ends", code_of(child), 0);
    rt::close(p[0]);
    check("a write with no reader left fails", rt::write(p[1], "x", 1), ERR_PIPE_CLOSED);
    rt::close(p[1]);
}

void check_dup() {
    int32_t p[2];
    check("pipe", rt::pipe(p), 0);
    int32_t child = rt::fork();
    if (child == 0) {
        rt::dup(p[1], 1);
        rt::close(p[1]);
        rt::close(p[0]);
        rt::printf("printf through descriptor %d", 1);
        rt::exit(0);
    }
    rt::close(p[1]);
    int32_t saved = rt::dup(0, 20);
    check("dup of the console onto 20", saved, 20);
    check("dup of the read end onto 0", rt::dup(p[0], 0), 0);
    rt::close(p[0]);
    char buffer[64] = {};
    int32_t n = rt::readn(0, buffer, sizeof buffer);
    check("descriptor 0 reads what the child printed", n, 27);
    check("the child's printf went into the pipe", strcmp(buffer, "printf through descriptor 1"),
          0);
    check("the child", code_of(child), 0);
    check("the console back onto 0", rt::dup(20, 0), 0);
    rt::close(20);
    rt::FileStat st{};
    check("fstat of 0", rt::fstat(0, &st), 0);
    check("0 is the console again", static_cast<int32_t>(st.kind),
          static_cast<int32_t>(rt::FILE_KIND_CONSOLE));
}

// 1 MiB in 4 KiB writes; the reader reads in odd sizes and checks every byte.
constexpr uint32_t STREAM_BYTES = 1024 * 1024;
uint8_t stream_byte(uint32_t i) {
    return static_cast<uint8_t>(i * 7 + (i >> 12));
}

void check_pipe_stream() {
    int32_t p[2];
    check("pipe", rt::pipe(p), 0);
    int32_t child = rt::fork();
    if (child == 0) {
        rt::close(p[0]);
        static uint8_t chunk[4096];
        for (uint32_t at = 0; at < STREAM_BYTES; at += sizeof chunk) {
            for (uint32_t i = 0; i < sizeof chunk; i++) chunk[i] = stream_byte(at + i);
            if (rt::write(p[1], chunk, sizeof chunk) != static_cast<int32_t>(sizeof chunk))
                rt::exit(1);
        }
        rt::exit(0);
    }
    rt::close(p[1]);
    static uint8_t buffer[3001];
    uint32_t total = 0;
    int32_t wrong = 0;
    for (;;) {
        int32_t n = rt::read(p[0], buffer, 1 + total % sizeof buffer);
        if (n <= 0) break;
        for (int32_t i = 0; i < n; i++) wrong += buffer[i] != stream_byte(total + i);
        total += static_cast<uint32_t>(n);
    }
    rt::close(p[0]);
    check("1 MiB through a pipe, every byte", static_cast<int32_t>(total),
          static_cast<int32_t>(STREAM_BYTES));
    check("no byte wrong", wrong, 0);
    check("the writer", code_of(child), 0);
}

// Forks children that wait for a message until fork fails; then ends them.
void check_out_of_environments() {
    static int32_t children[NENV];
    uint32_t count = 0;
    int32_t r;
    while ((r = rt::fork()) > 0) children[count++] = r;
    if (r == 0) {
        ipc_recv(nullptr, 0, nullptr);
        rt::exit(0);
    }
    check("fork runs out of environments", r, ERR_NO_FREE_ENV);
    int32_t wrong = 0;
    for (uint32_t i = 0; i < count; i++) {
        syscall_env_destroy(static_cast<uint32_t>(children[i]));
        wrong += code_of(children[i]) != EXIT_CODE_DESTROYED;
    }
    check("every child ended and reaped", wrong, 0);
    int32_t child = rt::fork();
    if (child == 0) rt::exit(0);
    check("fork works again", child > 0 ? code_of(child) : child, 0);
}

// The memory hog: a child that takes pages until the kernel has none left,
// then on each message gives back k pages (k > 0, reply 0), takes all it can
// again (0, reply how many) or gives back everything and ends (k < 0). It
// holds the pages so that our own address space, which fork walks, stays small.
constexpr uint32_t HOG_VA = 0x20000000;
[[noreturn]] void hog_main(uint32_t parent) {
    uint32_t held = 0;
    for (;;) {
        auto k = static_cast<int32_t>(ipc_recv(nullptr, 0, nullptr));
        uint32_t reply = 0;
        if (k > 0) {
            for (int32_t i = 0; i < k; i++) syscall_mem_unmap(0, HOG_VA + --held * PAGE_SIZE);
        } else if (k == 0) {
            uint32_t before = held;
            while (syscall_mem_alloc(0, HOG_VA + held * PAGE_SIZE, PTE_VALID | PTE_DIRTY) == 0)
                held++;
            reply = held - before;
        } else {
            while (held > 0) syscall_mem_unmap(0, HOG_VA + --held * PAGE_SIZE);
        }
        ipc_send(parent, reply, 0, 0);
        if (k < 0) rt::exit(0);
    }
}

uint32_t ask_hog(int32_t hog, int32_t k) {
    ipc_send(static_cast<uint32_t>(hog), static_cast<uint32_t>(k), 0, 0);
    return ipc_recv(nullptr, 0, nullptr);
}

// Makes every copy-on-write page of ours private again (a store to each): with
// no page left to copy into, a first store would be fatal.
void own_every_page() {
    for (uint32_t va = USER_TEXT; va < USER_VA_TOP; va += PAGE_SIZE) {
        if (!(page_entry(va) & PTE_COW)) continue;
        volatile uint8_t *byte = reinterpret_cast<volatile uint8_t *>(va);
        *byte = *byte;
    }
}

// With only a few pages free, fork fails half-way; everything it took comes
// back, and the same fork succeeds once memory is there again.
void check_out_of_memory() {
    auto me = static_cast<uint32_t>(syscall_getenvid());
    int32_t hog = rt::fork();
    if (hog == 0) hog_main(me);
    own_every_page();
    check("the hog takes all memory", ask_hog(hog, 0) > 0, 1);
    uint32_t room = 1;
    int32_t wrong = 0;
    for (;; room++) {
        ask_hog(hog, static_cast<int32_t>(room));
        int32_t child = rt::fork();
        if (child == 0) rt::exit(0);
        if (child > 0) {
            code_of(child);
            break;
        }
        wrong += child != ERR_NO_MEM;
        own_every_page();
        // Everything the failed fork took is free again: the hog gets it all back.
        wrong += ask_hog(hog, 0) != room;
    }
    check("forks with too little memory fail and leak nothing", wrong, 0);
    // Failures past the first few pages happened after the child existed.
    check("fork ran out of memory half-way", room > 3, 1);
    ask_hog(hog, -1);
    check("the hog", code_of(hog), 0);
    int32_t child = rt::fork();
    if (child == 0) rt::exit(0);
    check("the same fork succeeds with memory back", child > 0 ? code_of(child) : child, 0);
}

} // namespace

int main() {
    check_fork_tree();
    check_write_fault_resume();
    check_system_calls_write_cow_pages();
    check_wait_codes();
    check_pipe_ends();
    check_dup();
    check_pipe_stream();
    check_out_of_environments();
    check_out_of_memory();
    return checks_verdict("rttest");
}
