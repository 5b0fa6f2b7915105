// File ids work only for their holders: the opener and those a holder
// shared the file with may use it and close it; anyone else presenting the
// id, and ids never given out, closed, or guessed, are refused; holders that
// ended make room for others. A slot comes back only once no client maps its
// descriptor page, the reply to its opens.
#include <set>

#include "fs/open_files.h"
#include "fs/platform_memory.h"
#include "tests/fs/fs_fixture.h"

namespace {

struct FileIds : FsFixture {
    // Slots whose descriptor page the tests say a client maps (others are
    // let go at close, as the runtime does).
    static std::set<uint32_t> &held() {
        static std::set<uint32_t> slots;
        return slots;
    }
    void SetUp() override {
        held().clear();
        memory_descriptors_reset();
        memory_descriptor_held = [](uint32_t slot) { return held().count(slot) != 0; };
        FsFixture::SetUp();
    }
    void TearDown() override {
        memory_descriptor_held = [](uint32_t) { return false; };
        memory_entropy = [] { return 0u; };
        memory_env_alive = [](uint32_t) { return true; };
    }
    // Environments that have ended, as the environment table shows them.
    static std::set<uint32_t> &ended() {
        static std::set<uint32_t> envs;
        return envs;
    }
    static void track_ended() {
        ended().clear();
        memory_env_alive = [](uint32_t id) { return ended().count(id) == 0; };
    }
    int32_t share(int32_t id, uint32_t with, uint32_t by = CLIENT) {
        return file_request(DEPOTREQ_SHARE, static_cast<uint32_t>(id), with, by).value;
    }
    static uint32_t slot_of(int32_t id) { return static_cast<uint32_t>(id) % OPEN_FILES_MAX; }
    // Fills every slot with an open of /f, all held by CLIENT: the ids. One
    // client opens only its share of the table; other openers share the rest
    // with it.
    void fill_table(std::vector<int32_t> *ids) {
        for (uint32_t i = 0; i < OPEN_FILES_MAX; i++) {
            uint32_t opener = CLIENT + i / OPEN_FILES_PER_CLIENT * 0x100000;
            int32_t id = open("/f", OPEN_READ, opener);
            ASSERT_GE(id, 0) << i;
            if (opener != CLIENT) {
                ASSERT_EQ(share(id, CLIENT, opener), 0);
            }
            ids->push_back(id);
            held().insert(slot_of(id));
        }
        ASSERT_EQ(open("/f", OPEN_READ), ERR_TOO_MANY_OPEN);
    }
};

constexpr uint32_t FILE_REQUESTS[] = {DEPOTREQ_MAP, DEPOTREQ_SET_SIZE, DEPOTREQ_DIRTY,
                                      DEPOTREQ_CLOSE, DEPOTREQ_SHARE};
constexpr uint32_t STRANGER = 0x2403;
constexpr uint32_t THIRD = 0x3004;

TEST_F(FileIds, AnotherHolderWritesAndIsTheOneThatCloses) {
    ASSERT_EQ(write_file("/f", "old"), 0);
    int32_t id = open("/f", OPEN_REWRITE);
    ASSERT_GE(id, 0);
    // A forked child or a spawned program with the descriptor: a different
    // sender, which the runtime names a holder before it runs.
    ASSERT_EQ(share(id, OTHER_CLIENT), 0);
    std::string bytes = pattern(4, 5000);
    ASSERT_EQ(file_request(DEPOTREQ_SET_SIZE, id, 5000, OTHER_CLIENT).value, 0);
    for (uint32_t off = 0; off < bytes.size(); off += FILE_BLOCK_SIZE) {
        Reply m = file_request(DEPOTREQ_MAP, id, off, OTHER_CLIENT);
        ASSERT_EQ(m.value, 0);
        EXPECT_EQ(m.perm, FILE_MAP_PERM_WRITE);
        size_t n = std::min<size_t>(FILE_BLOCK_SIZE, bytes.size() - off);
        std::memcpy(const_cast<uint8_t *>(m.page), bytes.data() + off, n);
        ASSERT_EQ(file_request(DEPOTREQ_DIRTY, id, off, OTHER_CLIENT).value, 0);
    }
    EXPECT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, OTHER_CLIENT).value, 0);
    // Closed for everyone, the opener too.
    for (uint32_t type : FILE_REQUESTS) {
        EXPECT_EQ(file_request(type, id, 0, CLIENT).value, ERR_BAD_FILE_ID) << type;
        EXPECT_EQ(file_request(type, id, 0, OTHER_CLIENT).value, ERR_BAD_FILE_ID) << type;
    }
    remount(); // the close made it durable
    EXPECT_EQ(read("/f"), bytes);
}

// An id read from another environment's records (an open's reply value
// stays in the opener's mailbox) is of no use to anyone else: every request
// naming it is refused and changes nothing, and the holder goes on as before.
TEST_F(FileIds, AStolenIdIsRefusedForEveryRequestAndChangesNothing) {
    ASSERT_EQ(write_file("/f", pattern(1, 6000)), 0);
    int32_t id = open("/f", OPEN_READ_WRITE);
    ASSERT_GE(id, 0);
    const struct {
        uint32_t type;
        uint32_t arg;
    } attempts[] = {{DEPOTREQ_MAP, 0},       {DEPOTREQ_MAP, FILE_BLOCK_SIZE},
                    {DEPOTREQ_SET_SIZE, 0},  {DEPOTREQ_SET_SIZE, 9000},
                    {DEPOTREQ_DIRTY, 0},     {DEPOTREQ_SHARE, STRANGER},
                    {DEPOTREQ_SHARE, THIRD}, {DEPOTREQ_CLOSE, 0}};
    for (const auto &a : attempts) {
        Reply r = file_request(a.type, static_cast<uint32_t>(id), a.arg, STRANGER);
        EXPECT_EQ(r.value, ERR_BAD_FILE_ID) << a.type << " " << a.arg;
        EXPECT_EQ(r.page, nullptr) << a.type;
    }
    // Neither share made anyone a holder.
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, STRANGER).value, ERR_BAD_FILE_ID);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, THIRD).value, ERR_BAD_FILE_ID);
    // Still open for its holder, with its size and bytes as they were.
    OpenReply info;
    std::memcpy(&info, path_request(DEPOTREQ_OPEN, "/f", OPEN_READ, OTHER_CLIENT).page,
                sizeof info);
    EXPECT_EQ(info.size, 6000u);
    EXPECT_EQ(close(static_cast<int32_t>(info.file_id)), ERR_BAD_FILE_ID); // OTHER_CLIENT's
    EXPECT_EQ(file_request(DEPOTREQ_CLOSE, info.file_id, 0, OTHER_CLIENT).value, 0);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, FILE_BLOCK_SIZE).value, 0);
    EXPECT_EQ(close(id), 0);
    EXPECT_EQ(read("/f"), pattern(1, 6000));
}

// A holder may name others, who may name others in turn; a non-holder names
// nobody, and only a live environment can be named.
TEST_F(FileIds, HoldersShareTheFileAndOnlyTheyMay) {
    track_ended();
    ASSERT_EQ(write_file("/f", "abc"), 0);
    int32_t id = open("/f", OPEN_READ);
    ASSERT_GE(id, 0);
    EXPECT_EQ(share(id, OTHER_CLIENT, STRANGER), ERR_BAD_FILE_ID);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, OTHER_CLIENT).value, ERR_BAD_FILE_ID);

    EXPECT_EQ(share(id, OTHER_CLIENT), 0);
    EXPECT_EQ(share(id, OTHER_CLIENT), 0); // twice is once
    EXPECT_EQ(share(id, THIRD, OTHER_CLIENT), 0);
    for (uint32_t holder : {CLIENT, OTHER_CLIENT, THIRD}) {
        EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, holder).value, 0) << holder;
    }
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, STRANGER).value, ERR_BAD_FILE_ID);

    ended().insert(STRANGER);
    EXPECT_EQ(share(id, STRANGER), ERR_BAD_ENV);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, STRANGER).value, ERR_BAD_FILE_ID);

    // Any holder may close it, for everyone.
    EXPECT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, THIRD).value, 0);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, CLIENT).value, ERR_BAD_FILE_ID);
    EXPECT_EQ(share(id, OTHER_CLIENT), ERR_BAD_FILE_ID);
}

// The holders are a short list: when it is full of live environments a share
// is refused (the named environment cannot use the file; the holders go on),
// and holders that have ended are dropped to make room. A dropped holder's
// id is not honoured again, even if it came back for another environment.
TEST_F(FileIds, AFullHolderListRefusesUntilAHolderEnds) {
    track_ended();
    ASSERT_EQ(write_file("/f", "abc"), 0);
    int32_t id = open("/f", OPEN_READ);
    ASSERT_GE(id, 0);
    std::vector<uint32_t> children;
    for (uint32_t i = 1; i < FILE_HOLDERS_MAX; i++) {
        children.push_back(0x4000 + i);
        ASSERT_EQ(share(id, children.back()), 0) << i;
    }
    constexpr uint32_t late = 0x5000;
    EXPECT_EQ(share(id, late), ERR_TOO_MANY_OPEN);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, late).value, ERR_BAD_FILE_ID);
    for (uint32_t holder : children) {
        EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, holder).value, 0) << holder;
    }

    // Two children end; the opener ends too. A share by a child makes room.
    ended().insert(children[2]);
    ended().insert(children[5]);
    ended().insert(CLIENT);
    EXPECT_EQ(share(id, late, children[0]), 0);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, late).value, 0);
    // Three places were freed, one taken: two more fit, then none.
    EXPECT_EQ(share(id, late + 1, late), 0);
    EXPECT_EQ(share(id, late + 2, late), 0);
    EXPECT_EQ(share(id, late + 3, late), ERR_TOO_MANY_OPEN);

    // The ids of the dropped holders name them no more.
    ended().clear();
    for (uint32_t gone : {children[2], children[5], CLIENT}) {
        EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0, gone).value, ERR_BAD_FILE_ID) << gone;
    }
    EXPECT_EQ(file_request(DEPOTREQ_CLOSE, id, 0, late + 2).value, 0);
}

// A slot's next file starts its list of holders afresh: none of the last
// file's holders is honoured for it, whichever place it held, and shares fill
// the list again from the opener on, up to FILE_HOLDERS_MAX.
TEST_F(FileIds, ASlotsNextFileHasNoneOfTheLastOnesHolders) {
    ASSERT_EQ(write_file("/f", "abc"), 0);
    int32_t first = open("/f", OPEN_READ);
    ASSERT_GE(first, 0);
    std::vector<uint32_t> children;
    for (uint32_t i = 1; i < FILE_HOLDERS_MAX; i++) {
        children.push_back(0x4000 + i);
        ASSERT_EQ(share(first, children.back()), 0) << i;
    }
    ASSERT_EQ(close(first), 0);
    int32_t next = open("/f", OPEN_READ);
    ASSERT_GE(next, 0);
    ASSERT_EQ(slot_of(next), slot_of(first));
    for (uint32_t child : children) {
        EXPECT_EQ(file_request(DEPOTREQ_MAP, next, 0, child).value, ERR_BAD_FILE_ID) << child;
        EXPECT_EQ(share(next, STRANGER, child), ERR_BAD_FILE_ID) << child;
    }
    EXPECT_EQ(file_request(DEPOTREQ_MAP, next, 0).value, 0);
    for (uint32_t i = 1; i < FILE_HOLDERS_MAX; i++) {
        ASSERT_EQ(share(next, 0x6000 + i), 0) << i;
        EXPECT_EQ(file_request(DEPOTREQ_MAP, next, 0, 0x6000 + i).value, 0) << i;
    }
    EXPECT_EQ(share(next, STRANGER), ERR_TOO_MANY_OPEN);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, next, 0, children[0]).value, ERR_BAD_FILE_ID);
}

TEST_F(FileIds, GuessedAndStaleIdsAreRefused) {
    ASSERT_EQ(write_file("/f", "secret"), 0);
    int32_t id = open("/f", OPEN_READ_WRITE);
    ASSERT_GE(id, 0);
    auto uid = static_cast<uint32_t>(id);
    std::vector<uint32_t> guesses = {uid + OPEN_FILES_MAX, uid - OPEN_FILES_MAX, uid | 0x80000000u,
                                     uid % OPEN_FILES_MAX, (uid + 1) % OPEN_FILES_MAX};
    for (uint32_t bit = FILE_ID_SLOT_BITS; bit < 32; bit++) guesses.push_back(uid ^ 1u << bit);
    // Guessed by the holder itself (a share naming another environment): its
    // own file under a wrong id is no file.
    for (uint32_t guess : guesses) {
        for (uint32_t type : FILE_REQUESTS) {
            EXPECT_EQ(file_request(type, guess, OTHER_CLIENT, CLIENT).value, ERR_BAD_FILE_ID)
                << std::hex << guess << " type " << type;
        }
    }
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0).value, 0); // the real one still works
    ASSERT_EQ(close(id), 0);
    // The slot's next open gets another id, and the old one names nothing.
    int32_t again = open("/f", OPEN_READ);
    EXPECT_EQ(again % OPEN_FILES_MAX, id % OPEN_FILES_MAX);
    EXPECT_NE(again, id);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, id, 0).value, ERR_BAD_FILE_ID);
    EXPECT_EQ(close(id), ERR_BAD_FILE_ID);
    EXPECT_EQ(read("/f"), "secret");
}

TEST_F(FileIds, SecretBitsChangeWithEveryOpenAndEveryBoot) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    // Opens of one slot, one after another: how many secret values, and which bits moved.
    auto opens = [this](uint32_t n) {
        std::vector<uint32_t> secrets;
        for (uint32_t i = 0; i < n; i++) {
            int32_t id = open("/f", OPEN_READ);
            EXPECT_GE(id, 0);
            secrets.push_back(static_cast<uint32_t>(id) >> FILE_ID_SLOT_BITS);
            EXPECT_EQ(close(id), 0);
        }
        return secrets;
    };
    std::vector<uint32_t> first = opens(64);
    std::set<uint32_t> distinct(first.begin(), first.end());
    EXPECT_GE(distinct.size(), 63u);
    uint32_t moved = 0;
    for (uint32_t s : first) moved |= s ^ first[0];
    EXPECT_EQ(moved, FILE_ID_SECRET_MASK);
    for (uint32_t i = 1; i < first.size(); i++) EXPECT_NE(first[i], first[i - 1]) << i;

    // The same disk on another boot, where the platform observed other timings.
    memory_entropy = [] { return 0x2545f491u; };
    remount();
    std::vector<uint32_t> second = opens(64);
    uint32_t same = 0;
    for (uint32_t i = 0; i < first.size(); i++) same += first[i] == second[i];
    EXPECT_EQ(same, 0u);
}

TEST_F(FileIds, ASlotComesBackOnlyWhenNobodyMapsItsDescriptorPage) {
    ASSERT_EQ(write_file("/f", "x"), 0);
    std::vector<int32_t> ids;
    fill_table(&ids);
    // The opener ended, but the descriptor lives on in others: still held.
    EXPECT_EQ(open("/f", OPEN_READ, OTHER_CLIENT), ERR_TOO_MANY_OPEN);
    // The last holders of two of them ended without closing.
    held().erase(slot_of(ids[3]));
    held().erase(slot_of(ids[200]));
    int32_t id = open("/f", OPEN_READ, OTHER_CLIENT);
    ASSERT_GE(id, 0);
    held().insert(slot_of(id));
    EXPECT_EQ(id % OPEN_FILES_MAX, ids[3] % OPEN_FILES_MAX);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, ids[3], 0).value, ERR_BAD_FILE_ID);
    EXPECT_EQ(file_request(DEPOTREQ_MAP, ids[200], 0).value, ERR_BAD_FILE_ID);
    int32_t other = open("/f", OPEN_READ); // the other one
    ASSERT_GE(other, 0);
    held().insert(slot_of(other));
    EXPECT_EQ(open("/f", OPEN_READ), ERR_TOO_MANY_OPEN);
    // Every file still held works as before.
    for (uint32_t i : {0u, 4u, 199u, 255u}) {
        EXPECT_EQ(file_request(DEPOTREQ_MAP, ids[i], 0).value, 0) << i;
    }
}

TEST_F(FileIds, AnOpenRefusedForAFullTableChangesNoFile) {
    ASSERT_EQ(write_file("/f", "kept"), 0);
    std::vector<int32_t> ids;
    fill_table(&ids);
    EXPECT_EQ(open("/new", OPEN_REWRITE), ERR_TOO_MANY_OPEN);
    EXPECT_EQ(open("/f", OPEN_REWRITE), ERR_TOO_MANY_OPEN);
    ASSERT_EQ(close(ids[0]), 0);
    held().erase(slot_of(ids[0])); // the client unmapped it after its close
    EXPECT_EQ(list("/"), std::vector<std::string>{"f"});
    EXPECT_EQ(read("/f"), "kept");
    EXPECT_EQ(check(), std::vector<std::string>{});
}

// A closed file's page goes to no other open while a holder still maps it
// (a client unmaps it only after its close); once let go, the slot's next open
// gets the same page back: cleared whole for another environment, with only
// its record written afresh for the one that opened the slot's last file.
TEST_F(FileIds, AClosedSlotsPageIsHandedOutAgainOnlyOnceLetGo) {
    ASSERT_EQ(write_file("/f", "12345"), 0);
    Reply first = path_request(DEPOTREQ_OPEN, "/f", OPEN_READ_WRITE);
    ASSERT_GE(first.value, 0);
    EXPECT_EQ(first.perm, OPEN_REPLY_PERM);
    held().insert(slot_of(first.value));
    auto *page = const_cast<uint8_t *>(first.page);
    std::memset(page, 0xee, PAGE_SIZE); // the runtime's record, and more
    ASSERT_EQ(close(first.value), 0);
    Reply second = path_request(DEPOTREQ_OPEN, "/f", OPEN_READ, OTHER_CLIENT);
    ASSERT_GE(second.value, 0);
    EXPECT_NE(slot_of(second.value), slot_of(first.value));
    EXPECT_NE(second.page, first.page);

    // The opener and another environment, in turn, open the slot again.
    held().erase(slot_of(first.value)); // the client unmapped it after its close
    struct Turn {
        uint32_t client;
        uint32_t cleared; // bytes from the start of the page written afresh
    } turns[] = {{CLIENT, OPEN_REPLY_RECORD_SIZE}, {OTHER_CLIENT, PAGE_SIZE}};
    for (const Turn &t : turns) {
        Reply again = path_request(DEPOTREQ_OPEN, "/f", OPEN_READ, t.client);
        ASSERT_GE(again.value, 0);
        ASSERT_EQ(again.page, first.page) << t.client;
        OpenReply info;
        std::memcpy(&info, again.page, sizeof info);
        EXPECT_EQ(info.file_id, static_cast<uint32_t>(again.value));
        EXPECT_EQ(info.size, 5u);
        EXPECT_EQ(info.mode, OPEN_READ);
        uint32_t zeros = 0, kept = 0;
        for (uint32_t i = sizeof info; i < PAGE_SIZE; i++) {
            zeros += i < t.cleared && again.page[i] == 0;
            kept += i >= t.cleared && again.page[i] == 0xee;
        }
        EXPECT_EQ(zeros, t.cleared - sizeof info) << t.client;
        EXPECT_EQ(kept, PAGE_SIZE - t.cleared) << t.client;
        ASSERT_EQ(file_request(DEPOTREQ_CLOSE, again.value, 0, t.client).value, 0);
        std::memset(page, 0xee, PAGE_SIZE);
    }
    EXPECT_EQ(file_request(DEPOTREQ_MAP, first.value, 0).value, ERR_BAD_FILE_ID);
}

} // namespace
