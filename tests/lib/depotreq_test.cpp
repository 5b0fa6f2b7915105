// The file-system client against a scripted file server. The server double
// stands behind ipc_deliver/ipc_recv: it records every request as the server
// would receive it (destination, type code, the request page's 4096 bytes, the
// page permission) and answers from a script of replies, each with its sender.
// A send may be scripted to find no live server (ERR_BAD_ENV), and yields
// between tries are counted.
#include "lib/depotreq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/pte.h"
#include "lib/runtime/ipc.h"
#include "tests/lib/fixed_window.h"

namespace {

using RequestPage = std::array<uint8_t, PAGE_SIZE>;

struct SentRequest {
    uint32_t envid;
    uint32_t value;
    uint32_t srcva;
    uint32_t perm;
    RequestPage page; // the page as the server sees it at delivery
};

struct Reply {
    uint32_t from;
    uint32_t value;
    uint32_t perm; // as the receiver's perm word gets it
};

struct RecvCall {
    uint32_t dstva;
    bool wants_perm;
};

struct FileServerDouble {
    std::vector<SentRequest> sent;
    std::deque<Reply> replies;
    std::vector<RecvCall> recvs;
    std::function<void()> after_send; // runs once a request has been delivered
    // Results of sends before one is delivered (none: delivered at once), and
    // what runs at each yield.
    std::deque<int32_t> refusals;
    std::vector<uint32_t> refused_to;
    uint32_t yields = 0;
    std::function<void()> on_yield;
    uint32_t last_sender = 0; // of the last message received
};

FileServerDouble server;

// Taken before main runs, before any request could touch the buffer.
const bool buffer_zero_at_start =
    std::all_of(std::begin(depotreqbuf), std::end(depotreqbuf), [](uint8_t b) { return b == 0; });

} // namespace

int32_t ipc_deliver(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
    if (!server.refusals.empty()) {
        const int32_t r = server.refusals.front();
        server.refusals.pop_front();
        server.refused_to.push_back(envid);
        return r;
    }
    SentRequest request{envid, value, srcva, perm, {}};
    std::memcpy(request.page.data(), window_ptr(page_round_down(srcva)), PAGE_SIZE);
    server.sent.push_back(request);
    if (server.after_send) server.after_send();
    return 0;
}

// The request and the wait for its answer in one call: the double's send,
// then its receive.
int32_t ipc_deliver_and_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                             uint32_t dstva, uint32_t *received, uint32_t *whom,
                             uint32_t *received_perm) {
    if (int32_t r = ipc_deliver(envid, value, srcva, perm); r < 0) return r;
    *received = ipc_recv(whom, dstva, received_perm);
    return 0;
}

uint32_t ipc_last_sender() {
    return server.last_sender;
}

int32_t syscall_yield() {
    server.yields++;
    if (server.on_yield) server.on_yield();
    return 0;
}

uint32_t ipc_recv(uint32_t *whom, uint32_t dstva, uint32_t *perm) {
    server.recvs.push_back({dstva, perm != nullptr});
    if (server.replies.empty() || whom == nullptr) {
        // The client would wait for ever; stop the test program instead.
        std::fprintf(stderr, "ipc_recv double: %s\n",
                     whom == nullptr ? "no word for the sender" : "no reply scripted");
        std::abort();
    }
    const Reply reply = server.replies.front();
    server.replies.pop_front();
    server.last_sender = reply.from;
    *whom = reply.from;
    if (perm != nullptr) *perm = reply.perm;
    return reply.value;
}

namespace {

constexpr uint32_t SERVER_ID = 0x1001; // slot 1, a later generation
constexpr uint32_t OTHER_ENV = 0x0c05;
constexpr uint32_t OPEN_DSTVA = 0x10000000;
constexpr uint32_t MAP_DSTVA = 0x20000000;

uint32_t as_word(int32_t value) {
    return static_cast<uint32_t>(value);
}

void set_server_id(uint32_t id) {
    *static_cast<volatile uint32_t *>(window_ptr(FILE_SERVER_ID_ADDR)) = id;
}

// What the server should find in the page: expected writes applied to the
// bytes the buffer held before.
void write_path(RequestPage &page, const std::string &path) {
    std::memcpy(page.data(), path.c_str(), path.size() + 1);
}

void write_word(RequestPage &page, size_t offset, uint32_t word) {
    std::memcpy(page.data() + offset, &word, sizeof word);
}

// One request and what the server should see of it. A refused request sends
// nothing and leaves the buffer alone.
struct Step {
    std::string name;
    std::function<int32_t()> call;
    bool sent;
    uint32_t type;
    std::function<void(RequestPage &)> writes;
    uint32_t dstva;
    bool wants_perm;
    Reply reply;
    int32_t result;
};

class DepotreqTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(map_fixed_window(USER_ENVS, 2 * PAGE_SIZE), window_ptr(USER_ENVS));
        set_server_id(SERVER_ID);
        server = FileServerDouble{};
        // Leftovers with no zero byte, so that a stray write of any byte shows.
        for (size_t i = 0; i < PAGE_SIZE; ++i) depotreqbuf[i] = static_cast<uint8_t>(0x80 | i);
        std::copy(std::begin(depotreqbuf), std::end(depotreqbuf), expected_page.begin());
    }

    void run(const std::vector<Step> &steps) {
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            const size_t sent_before = server.sent.size();
            const size_t recvs_before = server.recvs.size();
            if (step.sent) server.replies.push_back(step.reply);

            EXPECT_EQ(step.call(), step.result);

            if (step.writes) step.writes(expected_page);
            EXPECT_TRUE(std::equal(expected_page.begin(), expected_page.end(), depotreqbuf));
            if (!step.sent) {
                EXPECT_EQ(server.sent.size(), sent_before);
                EXPECT_EQ(server.recvs.size(), recvs_before);
                continue;
            }
            ASSERT_EQ(server.sent.size(), sent_before + 1);
            const SentRequest &request = server.sent.back();
            EXPECT_EQ(request.envid, SERVER_ID);
            EXPECT_EQ(request.value, step.type);
            EXPECT_EQ(request.srcva, reinterpret_cast<uintptr_t>(depotreqbuf));
            EXPECT_EQ(request.perm, DEPOTREQ_PAGE_PERM);
            EXPECT_EQ(request.page, expected_page);
            ASSERT_EQ(server.recvs.size(), recvs_before + 1);
            EXPECT_EQ(server.recvs.back().dstva, step.dstva);
            EXPECT_EQ(server.recvs.back().wants_perm, step.wants_perm);
        }
    }

    RequestPage expected_page{};
};

TEST(DepotreqBuffer, IsOnePageAlignedToAPageAndZeroAtStart) {
    EXPECT_EQ(sizeof depotreqbuf, PAGE_SIZE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(depotreqbuf) % PAGE_SIZE, 0u);
    EXPECT_TRUE(buffer_zero_at_start);
}

// Every request in turn over one buffer: each writes only its own fields and
// the server sees the rest as earlier requests left it.
TEST_F(DepotreqTest, EachRequestSendsItsTypeAndFieldsOverLeftovers) {
    const std::string long_path = "/usr/share/dict/words";
    run({
        {"open",
         [&] { return depotreq_open(long_path.c_str(), 0xdeadbeef, OPEN_DSTVA); },
         true,
         DEPOTREQ_OPEN,
         [&](RequestPage &p) {
             write_path(p, long_path);
             write_word(p, offsetof(PathRequest, arg), 0xdeadbeef);
         },
         OPEN_DSTVA,
         true,
         {SERVER_ID, 3, PTE_VALID | DEPOTREQ_PAGE_PERM},
         3},
        {"create",
         [] { return depotreq_create("/tmp/x", 0x11223344); },
         true,
         DEPOTREQ_CREATE,
         [](RequestPage &p) {
             write_path(p, "/tmp/x");
             write_word(p, offsetof(PathRequest, arg), 0x11223344);
         },
         0,
         false,
         {SERVER_ID, as_word(-20), 0},
         -20},
        {"remove keeps the older path's tail and arg",
         [] { return depotreq_remove("/ab"); },
         true,
         DEPOTREQ_REMOVE,
         [](RequestPage &p) { write_path(p, "/ab"); },
         0,
         false,
         {SERVER_ID, 1, 0},
         1},
        {"set_size",
         [] { return depotreq_set_size(7, 4096); },
         true,
         DEPOTREQ_SET_SIZE,
         [](RequestPage &p) {
             write_word(p, offsetof(FileRequest, file_id), 7);
             write_word(p, offsetof(FileRequest, arg), 4096);
         },
         0,
         false,
         {SERVER_ID, 2, 0},
         2},
        {"close keeps the size at offset 4",
         [] { return depotreq_close(9); },
         true,
         DEPOTREQ_CLOSE,
         [](RequestPage &p) { write_word(p, offsetof(FileRequest, file_id), 9); },
         0,
         false,
         {SERVER_ID, 4, 0},
         4},
        {"dirty",
         [] { return depotreq_dirty(9, 0x5000); },
         true,
         DEPOTREQ_DIRTY,
         [](RequestPage &p) {
             write_word(p, offsetof(FileRequest, file_id), 9);
             write_word(p, offsetof(FileRequest, arg), 0x5000);
         },
         0,
         false,
         {SERVER_ID, 5, 0},
         5},
        {"map answers 0 for any non-negative reply",
         [] { return depotreq_map(9, 0x6000, MAP_DSTVA); },
         true,
         DEPOTREQ_MAP,
         [](RequestPage &p) {
             write_word(p, offsetof(FileRequest, file_id), 9);
             write_word(p, offsetof(FileRequest, arg), 0x6000);
         },
         MAP_DSTVA,
         true,
         {SERVER_ID, 5, 0x182},
         0},
        {"sync sends the page as it stands",
         [] { return depotreq_sync(); },
         true,
         DEPOTREQ_SYNC,
         nullptr,
         0,
         false,
         {SERVER_ID, 6, 0},
         6},
        {"rename: the source in the path field, the target in its own; arg left as it was",
         [] { return depotreq_rename("/from/here", "/to"); },
         true,
         DEPOTREQ_RENAME,
         [](RequestPage &p) {
             write_path(p, "/from/here");
             std::memcpy(p.data() + offsetof(RenameRequest, to), "/to", 4);
         },
         0,
         false,
         {SERVER_ID, as_word(ERR_NOT_EMPTY), 0},
         ERR_NOT_EMPTY},
        {"share: the file id and the environment made a holder",
         [] { return depotreq_share(9, 0x2c07); },
         true,
         DEPOTREQ_SHARE,
         [](RequestPage &p) {
             write_word(p, offsetof(FileRequest, file_id), 9);
             write_word(p, offsetof(FileRequest, arg), 0x2c07);
         },
         0,
         false,
         {SERVER_ID, as_word(ERR_TOO_MANY_OPEN), 0},
         ERR_TOO_MANY_OPEN},
    });
}

TEST_F(DepotreqTest, PathLengthLimits) {
    const std::string max_path(1023, 'p');
    const std::string too_long(1024, 'q');
    const std::string far_too_long(5000, 'r');
    const auto path_and_arg = [](const std::string &path, uint32_t arg) {
        return [=](RequestPage &p) {
            write_path(p, path);
            write_word(p, offsetof(PathRequest, arg), arg);
        };
    };
    const Reply ok{SERVER_ID, 0, PTE_VALID};
    run({
        {"open, 1023 characters: NUL in byte 1023, arg at 1024",
         [&] { return depotreq_open(max_path.c_str(), 0xa1, OPEN_DSTVA); }, true, DEPOTREQ_OPEN,
         path_and_arg(max_path, 0xa1), OPEN_DSTVA, true, ok, 0},
        {"open, 1024 characters",
         [&] { return depotreq_open(too_long.c_str(), 0xa2, OPEN_DSTVA); },
         false,
         0,
         nullptr,
         0,
         false,
         {},
         ERR_BAD_PATH},
        {"open, empty path", [] { return depotreq_open("", 0xa3, OPEN_DSTVA); }, true,
         DEPOTREQ_OPEN, path_and_arg("", 0xa3), OPEN_DSTVA, true, ok, 0},
        {"remove, empty path",
         [] { return depotreq_remove(""); },
         false,
         0,
         nullptr,
         0,
         false,
         {},
         ERR_BAD_PATH},
        {"remove, 1024 characters",
         [&] { return depotreq_remove(too_long.c_str()); },
         false,
         0,
         nullptr,
         0,
         false,
         {},
         ERR_BAD_PATH},
        {"remove, 1023 characters", [&] { return depotreq_remove(max_path.c_str()); }, true,
         DEPOTREQ_REMOVE, [&](RequestPage &p) { write_path(p, max_path); }, 0, false, ok, 0},
        {"create, 1024 characters",
         [&] { return depotreq_create(too_long.c_str(), 0xa4); },
         false,
         0,
         nullptr,
         0,
         false,
         {},
         ERR_BAD_PATH},
        {"create, 5000 characters",
         [&] { return depotreq_create(far_too_long.c_str(), 0xa5); },
         false,
         0,
         nullptr,
         0,
         false,
         {},
         ERR_BAD_PATH},
        {"create, 1023 characters", [&] { return depotreq_create(max_path.c_str(), 0xa6); }, true,
         DEPOTREQ_CREATE, path_and_arg(max_path, 0xa6), 0, false, ok, 0},
        {"rename, each path 1023 characters: each NUL in the last byte of its field",
         [&] { return depotreq_rename(max_path.c_str(), max_path.c_str()); }, true, DEPOTREQ_RENAME,
         [&](RequestPage &p) {
             write_path(p, max_path);
             std::memcpy(p.data() + offsetof(RenameRequest, to), max_path.c_str(), 1024);
         },
         0, false, ok, 0},
    });
}

// Either path too long or empty: nothing is sent, nothing written.
TEST_F(DepotreqTest, RenameRefusesEitherPathOutOfBounds) {
    const std::string too_long(1024, 'q');
    const std::pair<std::string, std::string> refused[] = {
        {"", "/t"}, {"/f", ""}, {too_long, "/t"}, {"/f", too_long}, {too_long, too_long}};
    for (const auto &[from, to] : refused) {
        run({{"rename " + std::to_string(from.size()) + " to " + std::to_string(to.size()),
              [&] { return depotreq_rename(from.c_str(), to.c_str()); },
              false,
              0,
              nullptr,
              0,
              false,
              {},
              ERR_BAD_PATH}});
    }
}

TEST_F(DepotreqTest, ReplyFromAnotherEnvironmentIsPassedOver) {
    server.replies = {{OTHER_ENV, 99, PTE_VALID}, {SERVER_ID, 4, PTE_VALID}};
    EXPECT_EQ(depotreq_open("/motd", 0, OPEN_DSTVA), 4);
    EXPECT_EQ(server.sent.size(), 1u);
    ASSERT_EQ(server.recvs.size(), 2u);
    for (const RecvCall &recv : server.recvs) {
        EXPECT_EQ(recv.dstva, OPEN_DSTVA);
        EXPECT_TRUE(recv.wants_perm);
    }

    // Neither the stranger's value nor its page permission counts for map.
    server.replies = {{OTHER_ENV, as_word(-3), 0x84}, {SERVER_ID, 1, PTE_VALID}};
    EXPECT_EQ(depotreq_map(2, 0, MAP_DSTVA), 0);
    EXPECT_TRUE(server.replies.empty());
}

TEST_F(DepotreqTest, EachRequestReadsTheServerIdAnew) {
    server.replies = {{SERVER_ID, 0, 0}};
    EXPECT_EQ(depotreq_sync(), 0);

    constexpr uint32_t restarted_server = 0x1c01;
    set_server_id(restarted_server);
    server.replies = {{SERVER_ID, 7, 0}, {restarted_server, 8, 0}};
    EXPECT_EQ(depotreq_close(3), 8);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].envid, SERVER_ID);
    EXPECT_EQ(server.sent[1].envid, restarted_server);
}

TEST_F(DepotreqTest, ReplyIsAwaitedFromTheServerTheRequestWentTo) {
    constexpr uint32_t next_server = 0x1401;
    server.after_send = [] { set_server_id(next_server); };
    server.replies = {{next_server, 7, 0}, {SERVER_ID, 8, 0}};
    EXPECT_EQ(depotreq_dirty(3, 4), 8);
    EXPECT_TRUE(server.replies.empty());
}

// Every request, as a call that the tests below run against a server that
// goes away.
const std::vector<std::pair<const char *, std::function<int32_t()>>> &every_request() {
    static const std::vector<std::pair<const char *, std::function<int32_t()>>> calls = {
        {"open", [] { return depotreq_open("/f", 0, OPEN_DSTVA); }},
        {"map", [] { return depotreq_map(3, 0, MAP_DSTVA); }},
        {"set_size", [] { return depotreq_set_size(3, 10); }},
        {"close", [] { return depotreq_close(3); }},
        {"dirty", [] { return depotreq_dirty(3, 0); }},
        {"remove", [] { return depotreq_remove("/f"); }},
        {"sync", [] { return depotreq_sync(); }},
        {"create", [] { return depotreq_create("/f", 0); }},
        {"share", [] { return depotreq_share(3, 0x0c05); }},
    };
    return calls;
}

// The kernel wakes a request whose server ended before answering with
// ERR_PEER_ENDED from the ended server's id: every request returns it (map
// without looking at a permission).
TEST_F(DepotreqTest, ARequestWhoseServerEndedReturnsThePeerEndedError) {
    for (const auto &[name, call] : every_request()) {
        SCOPED_TRACE(name);
        server.replies = {{OTHER_ENV, 1, PTE_VALID}, {SERVER_ID, as_word(ERR_PEER_ENDED), 0}};
        EXPECT_EQ(call(), ERR_PEER_ENDED);
        EXPECT_TRUE(server.replies.empty());
    }
}

// Between the end of a server and the start of the next, slot 1 holds no
// live one: the send is tried again, yielding, with the id read anew, until
// the new server takes it; its reply is the one awaited.
TEST_F(DepotreqTest, ASendWaitsForTheNextServerWhileTheSlotHoldsNoLiveOne) {
    constexpr uint32_t next_server = 0x1c01;
    server.refusals = {ERR_BAD_ENV, ERR_BAD_ENV, ERR_BAD_ENV};
    server.on_yield = [] {
        if (server.yields == 2) set_server_id(next_server);
    };
    server.replies = {{SERVER_ID, 1, 0}, {next_server, 5, 0}};
    EXPECT_EQ(depotreq_set_size(4, 8192), 5);
    EXPECT_EQ(server.yields, 3u);
    EXPECT_EQ(server.refused_to, (std::vector<uint32_t>{SERVER_ID, SERVER_ID, next_server}));
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].envid, next_server);
    EXPECT_EQ(server.sent[0].value, DEPOTREQ_SET_SIZE);
    EXPECT_EQ(depotreq_server(), next_server);
}

// A slot that stays without a live server (the kernel gave up starting one)
// is not waited on for ever: the request fails with ERR_PEER_ENDED after a
// bounded number of tries, having sent and received nothing.
TEST_F(DepotreqTest, ASlotThatStaysWithoutAServerFailsTheRequest) {
    for (const auto &[name, call] : every_request()) {
        SCOPED_TRACE(name);
        server = FileServerDouble{};
        server.refusals = std::deque<int32_t>(100000, ERR_BAD_ENV);
        EXPECT_EQ(call(), ERR_PEER_ENDED);
        EXPECT_TRUE(server.sent.empty());
        EXPECT_TRUE(server.recvs.empty());
        EXPECT_GE(server.yields, 10u);
        EXPECT_LT(server.yields, 100000u);
        EXPECT_EQ(server.refused_to.size(), server.yields + 1);
    }
}

TEST_F(DepotreqTest, MapAcceptsValidPagesWithTheExtraBits) {
    for (const uint32_t perm : {0x80u, 0x82u, 0x180u, 0x182u}) {
        SCOPED_TRACE(perm);
        server.replies = {{SERVER_ID, 5, perm}};
        EXPECT_EQ(depotreq_map(1, 2, MAP_DSTVA), 0);
    }
}

TEST_F(DepotreqTest, MapPassesAnErrorOnWithoutLookingAtThePermission) {
    server.replies = {{SERVER_ID, as_word(ERR_INVALID), 0x84}};
    EXPECT_EQ(depotreq_map(1, 2, MAP_DSTVA), ERR_INVALID);
}

TEST_F(DepotreqTest, MapStopsTheProgramOnOtherPermissions) {
    const struct {
        uint32_t perm;
        const char *message;
    } cases[] = {
        {0x84, "panic at lib/depotreq:74: depotreq_map: unexpected permissions 00000084 for dstva "
               "20000000"},
        {0x280, "panic at lib/depotreq:74: depotreq_map: unexpected permissions 00000280 for dstva "
                "20000000"},
        {0x102, "panic at lib/depotreq:74: depotreq_map: unexpected permissions 00000102 for dstva "
                "20000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.perm);
        server.replies = {{SERVER_ID, 0, c.perm}};
        EXPECT_DEATH(depotreq_map(1, 2, MAP_DSTVA), ::testing::HasSubstr(c.message));
    }
}

} // namespace
