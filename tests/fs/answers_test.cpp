// The server under pressure: answers to clients that do not wait are parked
// and never hold up others; changes reach the disk within the commit delay,
// counted by the alarm; a client is held to its share of open files and of
// the block cache, and gets the error itself.
#include <functional>
#include <map>
#include <set>

#include "fs/answers.h"
#include "fs/block_cache.h"
#include "fs/open_files.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_fixture.h"

namespace {

struct Sent {
    uint32_t client;
    int32_t value;
    const uint8_t *page;
};

struct Answers : FsFixture {
    // Clients not listed wait for their answer.
    static std::map<uint32_t, ClientState> &states() {
        static std::map<uint32_t, ClientState> m;
        return m;
    }
    static std::vector<Sent> &sent() {
        static std::vector<Sent> v;
        return v;
    }
    // A runnable client comes to wait after this many yields of the server.
    static uint32_t &waits_after_yields() {
        static uint32_t n;
        return n;
    }
    static std::set<const uint8_t *> &mapped() {
        static std::set<const uint8_t *> pages;
        return pages;
    }
    static std::set<uint32_t> &held() {
        static std::set<uint32_t> slots;
        return slots;
    }
    static ClientState state(uint32_t id) {
        auto it = states().find(id);
        if (it == states().end()) return CLIENT_WAITING;
        if (it->second == CLIENT_RUNNABLE && memory_yields >= waits_after_yields()) {
            return CLIENT_WAITING;
        }
        return it->second;
    }

    void SetUp() override {
        states().clear();
        sent().clear();
        mapped().clear();
        held().clear();
        waits_after_yields() = UINT32_MAX;
        memory_yields = 0;
        memory_alarm_ms = 0;
        memory_client_state = state;
        memory_client_send = [](uint32_t client, int32_t value, const uint8_t *page, uint32_t) {
            ClientState s = state(client);
            if (s == CLIENT_GONE) return ERR_BAD_ENV;
            if (s != CLIENT_WAITING) return ERR_NOT_RECEIVING;
            sent().push_back(Sent{client, value, page});
            return 0;
        };
        memory_page_mapped = [](const uint8_t *page) { return mapped().count(page) != 0; };
        memory_descriptors_reset();
        memory_descriptor_held = [](uint32_t slot) { return held().count(slot) != 0; };
        FsFixture::SetUp();
        answers_reset();
    }
    void TearDown() override {
        memory_client_state = [](uint32_t) { return CLIENT_WAITING; };
        memory_client_send = [](uint32_t, int32_t, const uint8_t *, uint32_t) { return 0; };
        memory_page_mapped = [](const uint8_t *) { return false; };
        memory_descriptor_held = [](uint32_t) { return false; };
        memory_page_detached = [](const uint8_t *) { return true; };
    }

    // A request through the loop, as the board's server takes it.
    void message(uint32_t client, uint32_t type, const std::string &path, uint32_t arg = 0) {
        auto *r = reinterpret_cast<PathRequest *>(request);
        std::strncpy(r->path, path.c_str(), DEPOTREQ_PATH_SIZE);
        r->arg = arg;
        server_message(client, type, request);
    }
    void file_message(uint32_t client, uint32_t type, uint32_t id, uint32_t arg = 0) {
        auto *r = reinterpret_cast<FileRequest *>(request);
        r->file_id = id;
        r->arg = arg;
        server_message(client, type, request);
    }
    // The alarm the server asked for comes: the ms it was asked for.
    uint32_t alarm() {
        uint32_t ms = memory_alarm_ms;
        memory_alarm_ms = 0;
        server_message(0, IPC_VALUE_ALARM, nullptr);
        return ms;
    }
    // What the client was last sent, or nothing.
    const Sent *last_to(uint32_t client) {
        for (auto it = sent().rbegin(); it != sent().rend(); ++it) {
            if (it->client == client) return &*it;
        }
        return nullptr;
    }
    void power_cut() {
        remount();
        answers_reset();
    }
};

constexpr uint32_t DEAF = 0x2801;
constexpr uint32_t THIRD = 0x3004;

TEST_F(Answers, ADeafClientIsParkedAndTheOthersAreServed) {
    ASSERT_EQ(write_file("/f", "bytes"), 0);
    states()[DEAF] = CLIENT_BLOCKED;
    message(DEAF, DEPOTREQ_OPEN, "/f", OPEN_READ);
    EXPECT_EQ(memory_yields, 0u); // blocked elsewhere: not waited for at all
    EXPECT_EQ(answers_parked(), 1u);
    EXPECT_EQ(memory_alarm_ms, ANSWER_RETRY_MS);
    EXPECT_EQ(last_to(DEAF), nullptr);
    for (int i = 0; i < 3; i++) {
        message(CLIENT, DEPOTREQ_OPEN, "/f", OPEN_READ);
        ASSERT_NE(last_to(CLIENT), nullptr);
        ASSERT_GE(last_to(CLIENT)->value, 0);
        file_message(CLIENT, DEPOTREQ_CLOSE, static_cast<uint32_t>(last_to(CLIENT)->value));
        EXPECT_EQ(last_to(CLIENT)->value, 0);
    }
    // It comes to wait: its open's answer, a working id and its page.
    states()[DEAF] = CLIENT_WAITING;
    answers_retry();
    EXPECT_EQ(answers_parked(), 0u);
    const Sent *s = last_to(DEAF);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->value, 0);
    ASSERT_NE(s->page, nullptr);
    EXPECT_EQ(reinterpret_cast<const OpenReply *>(s->page)->file_id,
              static_cast<uint32_t>(s->value));
    EXPECT_EQ(file_request(DEPOTREQ_MAP, static_cast<uint32_t>(s->value), 0, DEAF).value, 0);
}

TEST_F(Answers, ARunnableClientIsGivenAFewYieldsThenParked) {
    states()[CLIENT] = CLIENT_RUNNABLE;
    waits_after_yields() = 2;
    message(CLIENT, DEPOTREQ_SYNC, "");
    EXPECT_EQ(memory_yields, 2u);
    EXPECT_EQ(answers_parked(), 0u);
    ASSERT_NE(last_to(CLIENT), nullptr);

    memory_yields = 0;
    waits_after_yields() = UINT32_MAX; // preempted for long
    message(CLIENT, DEPOTREQ_SYNC, "");
    EXPECT_EQ(memory_yields, ANSWER_YIELDS);
    EXPECT_EQ(answers_parked(), 1u);
}

TEST_F(Answers, AParkedAnswerGoesAfterItsBoundOrWithItsClient) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    states()[DEAF] = CLIENT_BLOCKED;
    message(DEAF, DEPOTREQ_OPEN, "/f", OPEN_READ);
    ASSERT_EQ(answers_parked(), 1u);
    // The answer parked: slot 0's descriptor page, which write_file let go.
    uint32_t id = reinterpret_cast<const OpenReply *>(descriptor_page(0))->file_id;
    EXPECT_TRUE(open_file_opened_by(id, DEAF));
    uint32_t waited = 0;
    while (answers_parked() > 0 && waited <= 2 * ANSWER_PARK_MS) waited += alarm();
    EXPECT_GE(waited, ANSWER_PARK_MS);
    EXPECT_LE(waited, ANSWER_PARK_MS + ANSWER_RETRY_MS);
    EXPECT_EQ(memory_alarm_ms, 0u); // nothing left to wait for
    // The dropped open's file is closed: its id names nothing.
    EXPECT_FALSE(open_file_opened_by(id, DEAF));
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, DEAF).value, ERR_BAD_FILE_ID);

    // A client that ends takes its parked answer with it.
    states()[OTHER_CLIENT] = CLIENT_BLOCKED;
    message(OTHER_CLIENT, DEPOTREQ_SYNC, "");
    ASSERT_EQ(answers_parked(), 1u);
    states()[OTHER_CLIENT] = CLIENT_GONE;
    answers_retry();
    EXPECT_EQ(answers_parked(), 0u);
    EXPECT_EQ(last_to(OTHER_CLIENT), nullptr);
}

// A parked open's descriptor page is mapped by nobody yet, so a full table
// takes its slot back for another open: the parked answer must not then
// hand out the other opener's page.
TEST_F(Answers, AParkedOpenWhoseSlotWasTakenBackFails) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    states()[DEAF] = CLIENT_BLOCKED;
    message(DEAF, DEPOTREQ_OPEN, "/f", OPEN_READ);
    ASSERT_EQ(answers_parked(), 1u);
    for (uint32_t i = 0; i < OPEN_FILES_MAX - 1; i++) {
        int32_t id = open("/f", OPEN_READ, CLIENT + i / OPEN_FILES_PER_CLIENT * 0x100000);
        ASSERT_GE(id, 0) << i;
        held().insert(static_cast<uint32_t>(id) % OPEN_FILES_MAX);
    }
    int32_t taken = open("/f", OPEN_READ, OTHER_CLIENT);
    ASSERT_GE(taken, 0);
    EXPECT_EQ(static_cast<uint32_t>(taken) % OPEN_FILES_MAX, 0u); // the parked open's slot
    states()[DEAF] = CLIENT_WAITING;
    answers_retry();
    ASSERT_NE(last_to(DEAF), nullptr);
    EXPECT_EQ(last_to(DEAF)->value, ERR_TOO_MANY_OPEN);
    EXPECT_EQ(last_to(DEAF)->page, nullptr);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, static_cast<uint32_t>(taken), 0, OTHER_CLIENT).value, 0);
}

TEST_F(Answers, OneParkedAnswerPerClientAndABoundedTable) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    states()[DEAF] = CLIENT_BLOCKED;
    message(DEAF, DEPOTREQ_OPEN, "/f", OPEN_READ);
    message(DEAF, DEPOTREQ_OPEN, "/f", OPEN_READ); // sent again without receiving
    EXPECT_EQ(answers_parked(), 1u);
    for (uint32_t i = 0; i < PARKED_MAX + 8; i++) {
        states()[0x4000 + i] = CLIENT_BLOCKED;
        message(0x4000 + i, DEPOTREQ_SYNC, "");
    }
    EXPECT_EQ(answers_parked(), PARKED_MAX);
    // The oldest went first: the latest are all still parked.
    for (uint32_t i = PARKED_MAX + 8 - PARKED_MAX; i < PARKED_MAX + 8; i++) {
        states()[0x4000 + i] = CLIENT_WAITING;
    }
    answers_retry();
    EXPECT_EQ(answers_parked(), 0u);
    EXPECT_EQ(sent().size(), PARKED_MAX);
}

// A map's answer carries the cache page of a block: by the time the client
// waits, the file may have shrunk and the block gone to another file.
TEST_F(Answers, AParkedMapIsAnsweredForTheFileAsItIsThen) {
    ASSERT_EQ(write_file("/f", pattern(1, FILE_BLOCK_SIZE)), 0);
    int32_t id = open("/f", OPEN_READ, DEAF);
    ASSERT_GE(id, 0);
    states()[DEAF] = CLIENT_BLOCKED;
    file_message(DEAF, DEPOTREQ_MAP, static_cast<uint32_t>(id), 0);
    ASSERT_EQ(answers_parked(), 1u);
    // The client changes its request page after sending: nothing it sends later counts.
    reinterpret_cast<FileRequest *>(request)->arg = 7;

    states()[DEAF] = CLIENT_WAITING;
    answers_retry();
    ASSERT_NE(last_to(DEAF), nullptr);
    EXPECT_EQ(last_to(DEAF)->value, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(last_to(DEAF)->page), 16), pattern(1, 16));

    states()[DEAF] = CLIENT_BLOCKED;
    file_message(DEAF, DEPOTREQ_MAP, static_cast<uint32_t>(id), 0);
    ASSERT_EQ(answers_parked(), 1u);
    ASSERT_EQ(write_file("/f", ""), 0); // emptied by a writer, its block freed
    ASSERT_EQ(write_file("/g", pattern(2, FILE_BLOCK_SIZE)), 0);
    sent().clear();
    states()[DEAF] = CLIENT_WAITING;
    answers_retry();
    ASSERT_NE(last_to(DEAF), nullptr);
    EXPECT_EQ(last_to(DEAF)->value, ERR_INVALID);
    EXPECT_EQ(last_to(DEAF)->page, nullptr);
}

TEST_F(Answers, OnlyTheKernelsAlarmIsTakenFromZero) {
    ASSERT_EQ(create("/x", FILE_KIND_REGULAR), 0);
    server_message(CLIENT, DEPOTREQ_SYNC, nullptr); // so no commit is owed
    alarm();
    sent().clear();
    // Not the alarm: a value from 0 that is not it, or the alarm with a page.
    message(CLIENT, DEPOTREQ_CREATE, "/y", FILE_KIND_REGULAR);
    server_message(0, DEPOTREQ_SYNC, nullptr);
    server_message(0, IPC_VALUE_ALARM, request);
    server_message(0, DEPOTREQ_REMOVE, request);
    EXPECT_EQ(sent().size(), 1u); // the create's answer; nothing goes to 0
    power_cut();
    EXPECT_EQ(list("/"), std::vector<std::string>{"x"}); // nothing committed /y
    // A client sending the alarm's value sends a request type like any other.
    message(CLIENT, IPC_VALUE_ALARM, "");
    ASSERT_NE(last_to(CLIENT), nullptr);
    EXPECT_EQ(last_to(CLIENT)->value, ERR_INVALID);
}

// Each change that answered success is on the disk once the alarms that the
// server asked for add up to the commit delay.
TEST_F(Answers, EveryChangeIsCommittedWithinTheDelay) {
    ASSERT_EQ(create("/d", FILE_KIND_DIR), 0);
    ASSERT_EQ(write_file("/gone", "x"), 0);
    ASSERT_EQ(write_file("/sized", "12345"), 0);
    int32_t sized = open("/sized", OPEN_WRITE);
    ASSERT_GE(sized, 0);
    ASSERT_EQ(sync(), 0);
    struct Case {
        const char *what;
        std::function<void()> change;
        std::function<bool()> on_disk;
    };
    const Case cases[] = {
        {"create", [&] { message(CLIENT, DEPOTREQ_CREATE, "/new", FILE_KIND_REGULAR); },
         [&] { return open("/new", OPEN_READ) >= 0; }},
        {"mkdir", [&] { message(CLIENT, DEPOTREQ_CREATE, "/d/sub", FILE_KIND_DIR); },
         [&] { return list("/d") == std::vector<std::string>{"sub"}; }},
        {"remove", [&] { message(CLIENT, DEPOTREQ_REMOVE, "/gone"); },
         [&] { return open("/gone", OPEN_READ) == ERR_NOT_FOUND; }},
        {"set_size",
         [&] { file_message(CLIENT, DEPOTREQ_SET_SIZE, static_cast<uint32_t>(sized), 2); },
         [&] { return read("/sized") == "12"; }},
    };
    for (const Case &c : cases) {
        c.change();
        ASSERT_NE(last_to(CLIENT), nullptr);
        ASSERT_EQ(last_to(CLIENT)->value, 0) << c.what;
        uint32_t waited = 0;
        ASSERT_NE(memory_alarm_ms, 0u) << c.what;
        while (memory_alarm_ms != 0 && waited < 10 * COMMIT_DELAY_MS) waited += alarm();
        EXPECT_LE(waited, COMMIT_DELAY_MS) << c.what;
        EXPECT_EQ(cache_dirty_count(), 0u) << c.what;
        // A power cut now: remounted from what the disk holds.
        power_cut();
        EXPECT_TRUE(c.on_disk()) << c.what;
        sized = open("/sized", OPEN_WRITE);
        ASSERT_GE(sized, 0);
    }
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(Answers, WithoutTheAlarmAChangeIsLostToAPowerCut) {
    message(CLIENT, DEPOTREQ_CREATE, "/new", FILE_KIND_REGULAR);
    ASSERT_EQ(last_to(CLIENT)->value, 0);
    EXPECT_EQ(memory_alarm_ms, COMMIT_DELAY_MS);
    power_cut();
    EXPECT_EQ(open("/new", OPEN_READ), ERR_NOT_FOUND);
}

// While answers are parked the alarm comes every ANSWER_RETRY_MS; the
// commit still comes by the delay, counted over those short alarms.
TEST_F(Answers, ParkedAnswersDoNotPutOffTheCommit) {
    message(CLIENT, DEPOTREQ_CREATE, "/new", FILE_KIND_REGULAR);
    ASSERT_EQ(memory_alarm_ms, COMMIT_DELAY_MS);
    states()[DEAF] = CLIENT_BLOCKED;
    message(DEAF, DEPOTREQ_SYNC, ""); // parked: its sync committed already
    ASSERT_EQ(cache_dirty_count(), 0u);
    message(CLIENT, DEPOTREQ_CREATE, "/later", FILE_KIND_REGULAR);
    EXPECT_EQ(memory_alarm_ms, ANSWER_RETRY_MS);
    uint32_t waited = 0;
    while (cache_dirty_count() != 0 && waited < 10 * COMMIT_DELAY_MS) waited += alarm();
    EXPECT_LE(waited, COMMIT_DELAY_MS);
    EXPECT_GE(answers_parked(), 1u);
    power_cut();
    EXPECT_EQ(list("/"), (std::vector<std::string>{"later", "new"}));
}

TEST_F(Answers, AClientKeepsItsShareOfOpenFilesOnly) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < OPEN_FILES_PER_CLIENT; i++) {
        int32_t id = open("/f", OPEN_READ);
        ASSERT_GE(id, 0) << i;
        held().insert(static_cast<uint32_t>(id) % OPEN_FILES_MAX);
        ids.push_back(id);
    }
    EXPECT_EQ(open("/f", OPEN_READ), ERR_TOO_MANY_OPEN);
    EXPECT_EQ(open("/new", OPEN_REWRITE), ERR_TOO_MANY_OPEN);
    EXPECT_GE(open("/f", OPEN_READ, OTHER_CLIENT), 0); // others are not refused
    // Closed but its page still mapped: still the client's.
    ASSERT_EQ(close(ids[5]), 0);
    EXPECT_EQ(open("/f", OPEN_READ), ERR_TOO_MANY_OPEN);
    held().erase(static_cast<uint32_t>(ids[5]) % OPEN_FILES_MAX);
    EXPECT_GE(open("/f", OPEN_READ), 0);
    EXPECT_EQ(open("/f", OPEN_READ), ERR_TOO_MANY_OPEN);
    EXPECT_EQ(open("/new", OPEN_READ, OTHER_CLIENT), ERR_NOT_FOUND); // the refused one made none
}

struct Share : Answers {
    // Maps the file's blocks from `first` on as `client`, each page then
    // mapped by it: the first error, or 0.
    int32_t map_blocks(int32_t id, uint32_t first, uint32_t n, uint32_t client,
                       std::vector<const uint8_t *> *pages = nullptr) {
        for (uint32_t i = first; i < first + n; i++) {
            Reply m =
                file_request(DEPOTREQ_MAP, static_cast<uint32_t>(id), i * FILE_BLOCK_SIZE, client);
            if (m.value < 0) return m.value;
            mapped().insert(m.page);
            if (pages != nullptr) pages->push_back(m.page);
        }
        return 0;
    }
};

TEST_F(Share, AClientMapsItsShareOfTheCacheAndNoMore) {
    const uint32_t blocks = CACHE_SHARE_BLOCKS + 40;
    ASSERT_EQ(write_file("/big", pattern(3, blocks * FILE_BLOCK_SIZE)), 0);
    ASSERT_EQ(write_file("/small", pattern(5, 40 * FILE_BLOCK_SIZE)), 0);
    int32_t hog = open("/big", OPEN_READ);
    int32_t other = open("/big", OPEN_READ, OTHER_CLIENT);
    int32_t small = open("/small", OPEN_READ, OTHER_CLIENT);
    ASSERT_GE(hog, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(small, 0);
    std::vector<const uint8_t *> pages;
    ASSERT_EQ(map_blocks(hog, 0, CACHE_SHARE_BLOCKS, CLIENT, &pages), 0);
    EXPECT_EQ(map_blocks(hog, CACHE_SHARE_BLOCKS, 1, CLIENT), ERR_CACHE_SHARE);
    EXPECT_STREQ(error_name(ERR_CACHE_SHARE), "over its share of the file cache");
    // A block it maps already is handed to it again.
    EXPECT_EQ(map_blocks(hog, 0, 1, CLIENT), 0);
    // The others are served: their own blocks, and those the hog maps,
    // which stay counted for the hog.
    EXPECT_EQ(map_blocks(small, 0, 40, OTHER_CLIENT), 0);
    EXPECT_EQ(map_blocks(other, 0, 10, OTHER_CLIENT), 0);
    EXPECT_EQ(map_blocks(hog, CACHE_SHARE_BLOCKS, 1, CLIENT), ERR_CACHE_SHARE);
    // It lets go of some: as many new ones come.
    for (uint32_t i = 20; i < 30; i++) mapped().erase(pages[i]);
    EXPECT_EQ(map_blocks(hog, CACHE_SHARE_BLOCKS, 10, CLIENT), 0);
    EXPECT_EQ(map_blocks(hog, CACHE_SHARE_BLOCKS + 10, 1, CLIENT), ERR_CACHE_SHARE);
    // It ends: the kernel unmaps all it mapped, and its share is free again.
    for (const uint8_t *p : pages) mapped().erase(p);
    EXPECT_EQ(map_blocks(hog, CACHE_SHARE_BLOCKS + 10, 30, CLIENT), 0);
}

// Every slot mapped: a block handed out only to read is let go of (a fresh
// page for the slot, the readers keeping theirs), never one handed out to
// write or to run, and the block let go of is read in again when asked for.
TEST_F(Share, WithEverySlotMappedAReadersBlockIsLetGo) {
    static std::vector<const uint8_t *> detached;
    detached.clear();
    memory_page_detached = [](const uint8_t *page) {
        detached.push_back(page);
        mapped().erase(page); // the readers' copy is theirs now, not this page
        return true;
    };
    const uint32_t share = CACHE_SHARE_BLOCKS;
    // Writers, a share each at most, fill what the reader and the runner leave.
    const uint32_t written = CACHE_BLOCKS - share - 100 - 16; // room for the directories
    ASSERT_EQ(write_file("/read", pattern(6, share * FILE_BLOCK_SIZE)), 0);
    ASSERT_EQ(write_file("/prog", pattern(7, 100 * FILE_BLOCK_SIZE)), 0);
    ASSERT_EQ(write_file("/more", pattern(8, 40 * FILE_BLOCK_SIZE)), 0);
    std::vector<const uint8_t *> read_pages, kept_pages;
    for (uint32_t done = 0, w = 0; done < written; w++) {
        uint32_t blocks = written - done < share ? written - done : share;
        std::string name = "/w" + std::to_string(w);
        ASSERT_EQ(write_file(name, pattern(9, blocks * FILE_BLOCK_SIZE)), 0);
        int32_t writer = open(name, OPEN_WRITE, THIRD + w);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(map_blocks(writer, 0, blocks, THIRD + w, &kept_pages), 0);
        done += blocks;
    }
    int32_t reader = open("/read", OPEN_READ);
    int32_t runner = open("/prog", OPEN_READ | OPEN_EXEC, OTHER_CLIENT);
    int32_t more = open("/more", OPEN_READ, OTHER_CLIENT);
    ASSERT_GE(reader, 0);
    ASSERT_GE(runner, 0);
    ASSERT_GE(more, 0);
    ASSERT_EQ(map_blocks(runner, 0, 100, OTHER_CLIENT, &kept_pages), 0);
    ASSERT_EQ(map_blocks(reader, 0, share, CLIENT, &read_pages), 0);
    EXPECT_EQ(detached.size(), 0u);
    // Every slot is mapped now or soon: more maps take the readers' blocks.
    std::vector<const uint8_t *> more_pages;
    while (detached.size() < 2 && more_pages.size() < 40) {
        ASSERT_EQ(map_blocks(more, static_cast<uint32_t>(more_pages.size()), 1, OTHER_CLIENT,
                             &more_pages),
                  0);
    }
    ASSERT_EQ(detached.size(), 2u);
    for (const uint8_t *p : detached) {
        EXPECT_EQ(std::find(kept_pages.begin(), kept_pages.end(), p), kept_pages.end());
    }
    // A reader maps a block it lost again: the file's bytes, from the disk.
    struct Lost {
        int32_t id;
        uint32_t client, seed, blocks;
        const std::vector<const uint8_t *> &pages;
    };
    uint32_t checked = 0;
    for (const Lost &l : {Lost{reader, CLIENT, 6, share, read_pages},
                          Lost{more, OTHER_CLIENT, 8, 40, more_pages}}) {
        for (uint32_t i = 0; i < l.pages.size(); i++) {
            if (std::find(detached.begin(), detached.end(), l.pages[i]) == detached.end()) continue;
            Reply m = file_request(DEPOTREQ_MAP, static_cast<uint32_t>(l.id), i * FILE_BLOCK_SIZE,
                                   l.client);
            ASSERT_EQ(m.value, 0);
            checked++;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.page), FILE_BLOCK_SIZE),
                      pattern(l.seed, l.blocks * FILE_BLOCK_SIZE)
                          .substr(i * FILE_BLOCK_SIZE, FILE_BLOCK_SIZE));
        }
    }
    EXPECT_GE(checked, 2u); // each page let go of was a reader's
    memory_page_detached = [](const uint8_t *) { return true; };
}

// spawn maps a program's blocks: a program larger than any share still runs.
TEST_F(Share, ARunningProgramsBlocksCountForNobody) {
    const uint32_t blocks = CACHE_SHARE_BLOCKS + 100;
    ASSERT_EQ(write_file("/prog", pattern(4, blocks * FILE_BLOCK_SIZE)), 0);
    int32_t id = open("/prog", OPEN_READ | OPEN_EXEC);
    ASSERT_GE(id, 0);
    EXPECT_EQ(map_blocks(id, 0, blocks, CLIENT), 0);
    int32_t data = open("/prog", OPEN_READ);
    ASSERT_GE(data, 0);
    EXPECT_EQ(map_blocks(data, 0, 1, CLIENT), 0);
}

} // namespace
