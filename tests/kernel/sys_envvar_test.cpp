// Variables and the working directory: table order, read-only and full
// tables, lookup by index, and the bounds on every string and buffer.
#include <string>

#include "syscall_test_support.h"

// `me` acts on its child's table, which SetUp fills through the calls.
struct SysEnvVarTest : SyscallTest {
    // Both buffers are one field wide and start out filled with '#', so a test can tell whether a
    // refused call wrote to them.
    char name_out[ENV_VAR_FIELD];
    char value_out[ENV_VAR_FIELD];

    void SetUp() override {
        SyscallTest::SetUp();
        memset(name_out, '#', sizeof name_out);
        memset(value_out, '#', sizeof value_out);
    }

    // A null `e` means the child. `writable` defaults to 1, so a variable set without a flag can
    // later be overwritten or removed. The trap's result comes back unchecked, leaving each test
    // to assert success or a given error.
    int32_t set(const char *name, const char *value, int32_t writable = 1, Env *e = nullptr) {
        return trap(SYS_SET_ENV_VAR, (e ? e : child)->id, uva(name), uva(value),
                    static_cast<uint32_t>(writable));
    }
    int32_t get(const char *name, Env *e = nullptr) {
        return trap(SYS_GET_ENV_VAR, (e ? e : child)->id, uva(name), uva(value_out));
    }
    int32_t remove(const char *name) { return trap(SYS_REMOVE_ENV_VAR, child->id, uva(name)); }
    // The index is signed here but travels as a 32-bit register word: -1 goes in as 0xffffffff and
    // INT32_MIN as 0x80000000.
    int32_t by_index(int32_t i) {
        return trap(SYS_GET_ENV_ID_VAR, child->id, static_cast<uint32_t>(i), uva(name_out),
                    uva(value_out));
    }

    // Reads the table directly instead of through the calls, in slot order, and stops at var_count
    // because slots past it may still hold the bytes of removed variables.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (int i = 0; i < child->var_count; i++) v.push_back(child->vars[i].name);
        return v;
    }
    // Nothing refills the buffers after SetUp, so this is useful only before the first successful
    // read into them within a test.
    bool outputs_untouched() const {
        for (char c : name_out) {
            if (c != '#') return false;
        }
        for (char c : value_out) {
            if (c != '#') return false;
        }
        return true;
    }
};

TEST_F(SysEnvVarTest, SetInAnEmptyTableTakesSlotZero) {
    ASSERT_EQ(set("HOME", "/root", 2), 0);
    EXPECT_EQ(child->var_count, 1);
    EXPECT_STREQ(child->vars[0].name, "HOME");
    EXPECT_STREQ(child->vars[0].value, "/root");
    EXPECT_EQ(child->vars[0].writable, 2); // kept as given, and counts as writable
    // Overwriting with flag 0 must not lock the variable. The stored flag stays 2, and that is why
    // the remove that follows succeeds; had the 0 been taken over, it would return
    // ERR_VAR_READ_ONLY.
    EXPECT_EQ(set("HOME", "/home", 0), 0);
    EXPECT_EQ(remove("HOME"), 0);
}

TEST_F(SysEnvVarTest, GetFindsByNameAndLetterCaseMatters) {
    ASSERT_EQ(set("path", "lower"), 0);
    // If names were compared without regard to case, this call would overwrite slot 0 and the
    // count below would be 2 instead of 3.
    ASSERT_EQ(set("PATH", "upper"), 0);
    // The empty string is a name like the others and takes a slot of its own. Looking it up must
    // match that slot exactly, not the first slot as a prefix of "path".
    ASSERT_EQ(set("", "empty name"), 0);
    EXPECT_EQ(child->var_count, 3);
    EXPECT_EQ(get("PATH"), 0);
    EXPECT_STREQ(value_out, "upper");
    EXPECT_EQ(get("path"), 0);
    EXPECT_STREQ(value_out, "lower");
    EXPECT_EQ(get(""), 0);
    EXPECT_STREQ(value_out, "empty name");
}

TEST_F(SysEnvVarTest, GetOfAMissingNameLeavesTheBufferAlone) {
    EXPECT_EQ(get("nothing"), ERR_VAR_NOT_FOUND); // empty table
    ASSERT_EQ(set("a", "1"), 0);
    // The table now has an entry that differs from the wanted name in case alone, so this miss
    // goes through a real comparison, unlike the one on the empty table.
    EXPECT_EQ(get("A"), ERR_VAR_NOT_FOUND);
    EXPECT_TRUE(outputs_untouched());
}

TEST_F(SysEnvVarTest, OverwriteChangesOnlyTheValue) {
    ASSERT_EQ(set("a", "1"), 0);
    ASSERT_EQ(set("b", "2", 5), 0);
    ASSERT_EQ(set("b", "22", 0), 0); // the flag has no effect on an existing variable
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(child->vars[1].value, "22");
    // 5 is neither the 0 passed with the overwrite nor the helper's default of 1, so finding it
    // here proves the flag was left as first stored.
    EXPECT_EQ(child->vars[1].writable, 5);
    EXPECT_EQ(set("b", "222"), 0);
}

TEST_F(SysEnvVarTest, ReadOnlyVariableCanBeNeitherOverwrittenNorRemoved) {
    ASSERT_EQ(set("fixed", "v", 0), 0);
    // The snapshot covers the child's whole record, so a refusal that changed the value, the flag
    // or the count would show.
    auto before = bytes_of(*child);
    // Passing 1 here checks that a caller cannot unlock a read-only variable by asking for a
    // writable one.
    EXPECT_EQ(set("fixed", "w", 1), ERR_VAR_READ_ONLY);
    EXPECT_EQ(remove("fixed"), ERR_VAR_READ_ONLY);
    EXPECT_EQ(bytes_of(*child), before);
    EXPECT_EQ(get("fixed"), 0);
    EXPECT_STREQ(value_out, "v");
}

TEST_F(SysEnvVarTest, FullTableRefusesNewNamesButOverwritesOldOnes) {
    std::vector<std::string> all;
    for (int i = 0; i < ENV_VAR_MAX; i++) {
        // Slot i gets the name "v" followed by i, which is why "v29" below is expected in slot 29.
        all.push_back("v" + std::to_string(i));
        ASSERT_EQ(set(all.back().c_str(), "x"), 0);
    }
    auto before = bytes_of(*child);
    EXPECT_EQ(set("one more", "x"), ERR_VAR_TABLE_FULL);
    EXPECT_EQ(bytes_of(*child), before);
    // This works on a full table only if the name is looked up before the free space is tested.
    // With the order reversed, overwriting "v29" would fail with ERR_VAR_TABLE_FULL.
    EXPECT_EQ(set("v29", "changed"), 0);
    EXPECT_STREQ(child->vars[29].value, "changed");
    EXPECT_EQ(names(), all);
    EXPECT_EQ(trap(SYS_GET_ENV_VAR_COUNT, child->id), ENV_VAR_MAX);
}

TEST_F(SysEnvVarTest, RemovalClosesTheGapInOrder) {
    // The value equals the name and the flag is 3, so a shift that moved names without their
    // values or flags would be caught. Removing "c" from slot 2 moves "d" from slot 3 to 2 and "e"
    // from 4 to 3.
    for (const char *n : {"a", "b", "c", "d", "e"}) ASSERT_EQ(set(n, n, 3), 0);
    ASSERT_EQ(remove("c"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_STREQ(child->vars[2].value, "d");
    EXPECT_EQ(child->vars[2].writable, 3);
    EXPECT_STREQ(child->vars[3].value, "e");

    // Removing the last slot in use only lowers the count; the slot keeps its bytes.
    auto last = bytes_of(child->vars[3]);
    ASSERT_EQ(remove("e"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(bytes_of(child->vars[3]), last);
    // The bytes of "e" are still in slot 3, but the count is 3, so the search must stop after slot
    // 2 and not find the stale entry.
    EXPECT_EQ(remove("e"), ERR_VAR_NOT_FOUND);
    EXPECT_EQ(trap(SYS_GET_ENV_VAR_COUNT, child->id), 3);
}

TEST_F(SysEnvVarTest, GetByIndex) {
    for (const char *n : {"oldest", "middle", "newest"}) ASSERT_EQ(set(n, "val"), 0);
    // With three variables the valid indexes are 0 to 2, so 3 is the first one past the end. The
    // negative values catch a signed test that compares with the count alone, since -1 < 3 would
    // pass. These refusals run before the good reads because those overwrite the '#' fill.
    for (int32_t bad : {-1, 3, 30, INT32_MIN}) {
        EXPECT_EQ(by_index(bad), ERR_VAR_NOT_FOUND) << bad;
        EXPECT_TRUE(outputs_untouched()) << bad;
    }
    ASSERT_EQ(by_index(2), 0);
    EXPECT_STREQ(name_out, "newest");
    EXPECT_STREQ(value_out, "val");
    ASSERT_EQ(by_index(0), 0);
    EXPECT_STREQ(name_out, "oldest");
}

TEST_F(SysEnvVarTest, DirectoryIsReplacedWholeAndReadBack) {
    std::string dir(ENV_DIR_SIZE - 1, 'd'); // the longest that fits
    dir[0] = '/';
    ASSERT_EQ(trap(SYS_SET_ENV_DIR, child->id, uva(dir.c_str())), 0);
    std::string out(ENV_DIR_SIZE, '#');
    ASSERT_EQ(trap(SYS_GET_ENV_DIR, child->id, uva(out.data())), 0);
    // The comparison runs up to the NUL in `out`, so a missing terminator would show as a
    // mismatch. `out` itself is one character longer than `dir` and would not compare equal.
    EXPECT_EQ(out.c_str(), dir);

    // Id 0 stands for the caller, so the directory that changes is the one in `me`, not the
    // child's.
    ASSERT_EQ(trap(SYS_SET_ENV_DIR, 0, uva("/tmp")), 0);
    EXPECT_STREQ(me->dir, "/tmp");
    std::string mine(ENV_DIR_SIZE, '#');
    ASSERT_EQ(trap(SYS_GET_ENV_DIR, 0, uva(mine.data())), 0);
    EXPECT_STREQ(mine.c_str(), "/tmp");
    // "/tmp" fills indexes 0 to 3 and its NUL index 4, which makes 5 the first byte that must
    // survive.
    EXPECT_EQ(mine[5], '#'); // only the string and its NUL are written
}

// Over-long strings are refused whole, never cut or copied past their field.
TEST_F(SysEnvVarTest, OverlongStringsAreRefusedBeforeAnythingChanges) {
    ASSERT_EQ(set("keep", "old"), 0);
    // 29 characters plus the NUL is the longest name or value accepted; 30 is the first length
    // refused. Both sides of the limit are tried below.
    std::string name29(29, 'n'), name30(30, 'n'), value30(30, 'v');
    std::string dir1024(ENV_DIR_SIZE, 'd');
    auto before = bytes_of(*child);
    EXPECT_EQ(set(name30.c_str(), "v"), ERR_INVALID);
    // "keep" exists and "new" does not, so the length check is tried on both paths: the old value
    // must survive, and no slot may be taken for a name whose value is refused.
    EXPECT_EQ(set("keep", value30.c_str()), ERR_INVALID);
    EXPECT_EQ(set("new", value30.c_str()), ERR_INVALID);
    EXPECT_EQ(get(name30.c_str()), ERR_INVALID);
    EXPECT_EQ(remove(name30.c_str()), ERR_INVALID);
    EXPECT_EQ(trap(SYS_SET_ENV_DIR, child->id, uva(dir1024.c_str())), ERR_INVALID);
    // One snapshot spans the six refused calls above, so a change made by one of them shows here
    // without telling which.
    EXPECT_EQ(bytes_of(*child), before);
    EXPECT_TRUE(outputs_untouched());

    std::string value29(29, 'v');
    // Name and value are both at the limit, so a terminator written one byte too far would damage
    // a neighbouring field.
    ASSERT_EQ(set(name29.c_str(), value29.c_str()), 0);
    ASSERT_EQ(get(name29.c_str()), 0);
    EXPECT_EQ(std::string(value_out), value29);
}

// Strings and buffers must lie in the caller's user range.
TEST_F(SysEnvVarTest, StringsAndBuffersOutsideTheUserRangeAreRefused) {
    uint8_t *top = top_page();
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(set("a", "1"), 0);
    // "ab" with no NUL before USER_VA_TOP: the string runs out of the range.
    char *edge = reinterpret_cast<char *>(top + PAGE_SIZE - 2);
    edge[0] = 'a';
    edge[1] = 'b';
    // A whole field's room ends exactly at USER_VA_TOP; one byte less room is refused.
    const uint32_t fits = USER_VA_TOP - ENV_VAR_FIELD;
    // From `fits` a whole field ends at USER_VA_TOP; starting one byte higher leaves ENV_VAR_FIELD
    // - 1 bytes. The value "1" needs just two bytes, yet the call is refused, because the range
    // check goes by the size of the field and not by the length of the string.
    const uint32_t short_buffer = fits + 1;
    const uint32_t id = child->id;
    struct Row {
        const char *what;
        // Arguments are in the order the call takes them, with 0 for those it does not use.
        uint32_t number, a1, a2, a3, a4;
    } rows[] = {
        {"name at USER_VA_TOP", SYS_SET_ENV_VAR, id, USER_VA_TOP, uva("v"), 1},
        {"name below USER_VA_LOW", SYS_SET_ENV_VAR, id, USER_VA_LOW - 1, uva("v"), 1},
        {"name in kernel space", SYS_GET_ENV_VAR, id, 0x80001000, uva(value_out), 0},
        {"name running past the top", SYS_SET_ENV_VAR, id, uva(edge), uva("v"), 1},
        {"value running past the top", SYS_SET_ENV_VAR, id, uva("a"), uva(edge), 1},
        {"remove by name past the top", SYS_REMOVE_ENV_VAR, id, uva(edge), 0, 0},
        {"directory past the top", SYS_SET_ENV_DIR, id, uva(edge), 0, 0},
        {"value buffer too near the top", SYS_GET_ENV_VAR, id, uva("a"), short_buffer, 0},
        {"value buffer in kernel space", SYS_GET_ENV_VAR, id, uva("a"), 0x80000000, 0},
        {"name buffer near the top", SYS_GET_ENV_ID_VAR, id, 0, short_buffer, uva(value_out)},
        {"value buffer near the top", SYS_GET_ENV_ID_VAR, id, 0, uva(name_out), short_buffer},
        {"directory buffer too near the top", SYS_GET_ENV_DIR, id, USER_VA_TOP - 1023, 0, 0},
        {"directory buffer at 0", SYS_GET_ENV_DIR, id, 0, 0, 0},
    };
    // Marks the end of the page, where the short buffers lie, so a partial write by a refused call
    // is seen. The last two bytes are left out because they hold the "ab" that `edge` points to.
    memset(top + PAGE_SIZE - 2 * ENV_DIR_SIZE, '#', 2 * ENV_DIR_SIZE - 2);
    for (const Row &r : rows) {
        auto before = bytes_of(*child);
        EXPECT_EQ(trap(r.number, r.a1, r.a2, r.a3, r.a4), ERR_INVALID) << r.what;
        EXPECT_EQ(bytes_of(*child), before) << r.what;
        EXPECT_TRUE(outputs_untouched()) << r.what;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(top + PAGE_SIZE - 2 * ENV_DIR_SIZE),
                              2 * ENV_DIR_SIZE - 2),
                  std::string(2 * ENV_DIR_SIZE - 2, '#'))
            << r.what;
    }
    // The accepted counterpart of the short buffer: same call, one byte lower. It has to follow
    // the loop, since it writes into the marked area that the rows compare.
    EXPECT_EQ(trap(SYS_GET_ENV_VAR, id, uva("a"), fits), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(top + PAGE_SIZE - ENV_VAR_FIELD), "1");
}

// A call that hands over an address with no memory behind it ends the caller.
TEST_F(SysEnvVarTest, UnmappedStringEndsTheCaller) {
    // A runnable child outlives its parent, so its table can be looked at.
    child->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, child);
    auto before = bytes_of(child->vars);
    // Uses sim_trap directly because the caller is destroyed and there is no result to read back.
    sim_trap(trap_frame(SYS_SET_ENV_VAR, child->id, unmapped_user_page(), uva("v"), 1));
    EXPECT_EQ(me->status, ENV_STATUS_FREE);
    // The child was appended behind `stranger` in the run queue, so `stranger` is the one to run
    // next.
    EXPECT_EQ(sim.resumed, stranger);
    EXPECT_EQ(child->var_count, 0);
    EXPECT_EQ(bytes_of(child->vars), before);
}

TEST_F(SysEnvVarTest, RefusedEnvironmentTouchesNeitherRecordNorBuffers) {
    std::string dir_out(ENV_DIR_SIZE, '#');
    const uint32_t id = stranger->id;
    struct Row {
        const char *what;
        uint32_t number, a1, a2, a3, a4;
    } rows[] = {
        {"get dir", SYS_GET_ENV_DIR, id, uva(dir_out.data()), 0, 0},
        {"set dir", SYS_SET_ENV_DIR, id, uva("/x"), 0, 0},
        {"get var", SYS_GET_ENV_VAR, id, uva("s"), uva(value_out), 0},
        {"set var", SYS_SET_ENV_VAR, id, uva("s"), uva("2"), 1},
        {"remove var", SYS_REMOVE_ENV_VAR, id, uva("s"), 0, 0},
        {"count", SYS_GET_ENV_VAR_COUNT, id, 0, 0, 0},
        {"by index", SYS_GET_ENV_ID_VAR, id, 0, uva(name_out), uva(value_out)},
        // The lookup comes first: a bad string is not even read.
        {"set var, bad name", SYS_SET_ENV_VAR, id, USER_VA_TOP, uva("2"), 1},
    };
    // The variable is written straight into the record because the call would be refused for this
    // environment. With "s" present, a call that skipped the permission check would find something
    // to return, change or remove, and would not fail for another reason.
    stranger->var_count = 1;
    stranger->vars[0] = EnvVar{"s", "1", 1};
    for (const Row &r : rows) {
        auto before = bytes_of(*stranger);
        EXPECT_EQ(trap(r.number, r.a1, r.a2, r.a3, r.a4), ERR_BAD_ENV) << r.what;
        EXPECT_EQ(bytes_of(*stranger), before) << r.what;
        EXPECT_TRUE(outputs_untouched()) << r.what;
        EXPECT_EQ(dir_out, std::string(ENV_DIR_SIZE, '#')) << r.what;
    }
}
