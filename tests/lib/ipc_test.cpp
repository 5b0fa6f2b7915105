// The runtime's ipc_send, ipc_deliver and ipc_recv on the real stubs, against a scripted
// trap routine: it records every call and answers as the kernel would,
// delivering received messages into the caller's own record of a mapped
// environment array.
#include "lib/runtime/ipc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/runtime/syscall_trap.h"
#include "tests/lib/fixed_window.h"

namespace {

struct Trap {
    uint32_t number, a1, a2, a3, a4, a5;
    bool operator==(const Trap &) const = default;
};

struct Message {
    uint32_t value, from, perm;
};

struct KernelDouble {
    std::vector<Trap> traps;
    std::deque<int32_t> try_send_results;
    uint32_t own_id = 0;
    Message delivered{};     // put into the caller's record by ipc_recv's trap
    int32_t recv_result = 0; // 0: woken by a message
};

KernelDouble kernel;

Env *env_slot(uint32_t envid) {
    return static_cast<Env *>(window_ptr(USER_ENVS)) + envx(envid);
}

[[noreturn]] void unexpected(const char *what) {
    std::fprintf(stderr, "msyscall double: %s\n", what);
    std::abort();
}

} // namespace

// Reads exactly the words each call passes, as the kernel's handler would.
extern "C" int32_t msyscall(uint32_t number, ...) {
    Trap trap{number, 0, 0, 0, 0, 0};
    uint32_t *const words[] = {&trap.a1, &trap.a2, &trap.a3, &trap.a4, &trap.a5};
    const int count = number == SYS_IPC_TRY_SEND ? 4 : number == SYS_IPC_RECV ? 1 : 0;
    va_list args;
    va_start(args, number);
    for (int i = 0; i < count; ++i) *words[i] = va_arg(args, uint32_t);
    va_end(args);
    kernel.traps.push_back(trap);
    switch (number) {
    case SYS_IPC_TRY_SEND: {
        if (kernel.try_send_results.empty()) unexpected("no send result scripted");
        const int32_t r = kernel.try_send_results.front();
        kernel.try_send_results.pop_front();
        return r;
    }
    case SYS_YIELD: return 0;
    case SYS_GETENVID: return static_cast<int32_t>(kernel.own_id);
    case SYS_IPC_RECV:
        if (kernel.recv_result == 0) {
            Env *self = env_slot(kernel.own_id);
            self->ipc_value = kernel.delivered.value;
            self->ipc_from = kernel.delivered.from;
            self->ipc_perm = kernel.delivered.perm;
        }
        return kernel.recv_result;
    default: unexpected("call the runtime should not make");
    }
}

namespace {

constexpr uint32_t TARGET = 0x0c05;
constexpr uint32_t SRCVA = 0x00402000;
constexpr uint32_t DSTVA = 0x30000000;

class IpcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        constexpr uint32_t envs_window = USER_PAGES - USER_ENVS;
        ASSERT_EQ(map_fixed_window(USER_ENVS, envs_window), window_ptr(USER_ENVS));
        ASSERT_EQ(map_fixed_window(USER_PAGE_DIR, PAGE_SIZE), window_ptr(USER_PAGE_DIR));
        kernel = KernelDouble{};
    }

    // Makes the caller environment `id`, running on the page directory at
    // physical address dir, as its record and the directory window show.
    static void run_as(uint32_t id, uint32_t dir) {
        kernel.own_id = id;
        env_slot(id)->page_dir = reinterpret_cast<Pte *>(KSEG0 | dir);
        static_cast<Pte *>(window_ptr(USER_PAGE_DIR))[pdx(USER_PAGE_TABLE)] =
            dir | PTE_VALID | PTE_C_CACHED;
    }

    static size_t getenvid_calls() {
        size_t n = 0;
        for (const Trap &t : kernel.traps) n += t.number == SYS_GETENVID;
        return n;
    }

    static Trap try_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
        return {SYS_IPC_TRY_SEND, envid, value, srcva, perm, 0};
    }
    static constexpr Trap yield{SYS_YIELD, 0, 0, 0, 0, 0};
};

TEST_F(IpcTest, SendDeliveredAtOnceDoesNotYield) {
    kernel.try_send_results = {0};
    ipc_send(TARGET, 42, SRCVA, 0x100);
    EXPECT_THAT(kernel.traps, ::testing::ElementsAre(try_send(TARGET, 42, SRCVA, 0x100)));
}

TEST_F(IpcTest, SendYieldsAndRetriesWhileTheTargetIsNotReceiving) {
    kernel.try_send_results = {ERR_NOT_RECEIVING, ERR_NOT_RECEIVING, 0};
    ipc_send(TARGET, 0xfffffff5, 0, 0x102);
    const Trap send = try_send(TARGET, 0xfffffff5, 0, 0x102);
    EXPECT_THAT(kernel.traps, ::testing::ElementsAre(send, yield, send, yield, send));
}

TEST_F(IpcTest, SendStopsTheProgramOnAnyOtherError) {
    kernel.try_send_results = {ERR_BAD_ENV};
    EXPECT_DEATH(ipc_send(TARGET, 1, 0, 0),
                 ::testing::ContainsRegex("panic at lib/runtime/ipc:[0-9]+: ipc_send: sending to "
                                          "env 00000c05 failed with -2"));
    kernel.try_send_results = {ERR_NOT_RECEIVING, ERR_INVALID};
    EXPECT_DEATH(ipc_send(TARGET, 1, 0x7f400000, 0), ::testing::HasSubstr("failed with -3"));
}

// ipc_deliver waits as ipc_send does, but hands any other refusal back: a
// client of a server that may end goes on.
TEST_F(IpcTest, DeliverReturnsARefusalInsteadOfStopping) {
    kernel.try_send_results = {ERR_NOT_RECEIVING, ERR_BAD_ENV};
    EXPECT_EQ(ipc_deliver(TARGET, 3, SRCVA, 0x100), ERR_BAD_ENV);
    const Trap send = try_send(TARGET, 3, SRCVA, 0x100);
    EXPECT_THAT(kernel.traps, ::testing::ElementsAre(send, yield, send));

    kernel = KernelDouble{};
    kernel.try_send_results = {ERR_NOT_RECEIVING, 0};
    EXPECT_EQ(ipc_deliver(TARGET, 4, 0, 0), 0);
    EXPECT_EQ(kernel.traps.size(), 3u);
}

TEST_F(IpcTest, RecvReadsTheMessageFromTheCallersOwnRecord) {
    run_as(0x1bf8, 0x00123000); // slot 1016, generation 6
    kernel.delivered = {0xdeadbeef, 0x1001, 0x180};
    // Other slots hold other environments' mail.
    env_slot(0)->ipc_value = 1;
    env_slot(1)->ipc_value = 2;
    env_slot(kernel.own_id - 1)->ipc_value = 3;

    uint32_t whom = 0;
    uint32_t perm = 0;
    EXPECT_EQ(ipc_recv(&whom, DSTVA, &perm), 0xdeadbeefu);
    EXPECT_EQ(whom, 0x1001u);
    EXPECT_EQ(perm, 0x180u);
    EXPECT_EQ(ipc_last_sender(), 0x1001u); // a file's server, as the runtime records it
    ASSERT_FALSE(kernel.traps.empty());
    EXPECT_EQ(kernel.traps.front(), (Trap{SYS_IPC_RECV, DSTVA, 0, 0, 0, 0}));
}

TEST_F(IpcTest, RecvStoresOnlyThroughTheGivenPointers) {
    run_as(0x0402, 0x00456000);
    kernel.delivered = {7, 0x0c05, 0x80};
    EXPECT_EQ(ipc_recv(nullptr, 0, nullptr), 7u);

    kernel.delivered = {8, 0x0c06, 0x182};
    uint32_t whom = 0;
    EXPECT_EQ(ipc_recv(&whom, 0, nullptr), 8u);
    EXPECT_EQ(whom, 0x0c06u);
}

// The record is looked up once; a forked child, which starts with its
// parent's copy of the runtime's memory, finds its own anew.
TEST_F(IpcTest, RecvKeepsTheOwnRecordUntilTheCallerIsAnotherEnvironment) {
    run_as(0x0402, 0x00456000);
    kernel.delivered = {1, 0x0c05, 0x80};
    EXPECT_EQ(ipc_recv(nullptr, 0, nullptr), 1u);
    kernel.delivered = {2, 0x0c05, 0x80};
    EXPECT_EQ(ipc_recv(nullptr, 0, nullptr), 2u);
    EXPECT_EQ(getenvid_calls(), 1u);

    // The child: its own slot and directory; the parent's record still names
    // the parent's directory and holds the parent's last message.
    run_as(0x0c07, 0x00789000);
    kernel.delivered = {3, 0x1001, 0x80};
    uint32_t whom = 0;
    EXPECT_EQ(ipc_recv(&whom, 0, nullptr), 3u);
    EXPECT_EQ(whom, 0x1001u);
    EXPECT_EQ(env_slot(0x0402)->ipc_value, 2u);
    EXPECT_EQ(getenvid_calls(), 2u);

    // A freed record names no directory, even when its directory's frame now
    // serves the caller.
    env_slot(0x0c07)->page_dir = nullptr;
    run_as(0x0803, 0x00789000);
    kernel.delivered = {4, 0x1001, 0x80};
    EXPECT_EQ(ipc_recv(nullptr, 0, nullptr), 4u);
    EXPECT_EQ(getenvid_calls(), 3u);
}

TEST_F(IpcTest, RecvStopsTheProgramWhenTheKernelRefuses) {
    kernel.recv_result = ERR_INVALID;
    uint32_t whom = 0;
    EXPECT_DEATH(ipc_recv(&whom, 0x7f400000, nullptr),
                 ::testing::ContainsRegex("panic at lib/runtime/ipc:[0-9]+: ipc_recv: receiving at "
                                          "7f400000 failed with -3"));
}

} // namespace
