// Block transfers at the IDE data register: which calls are refused (and
// then with no device access and the buffer untouched), and that an admitted
// one makes one 32-bit access per word, in buffer order.
#include <sys/mman.h>

#include "abi/devices.h"
#include "syscall_test_support.h"

namespace {

constexpr uint32_t DATA = IDE_PA; // the IDE data register

// Where the buffer lies in the fixture's two pages, or elsewhere.
enum class Second { WRITABLE, READ_ONLY, UNMAPPED };

struct Refusal {
    const char *what;
    uint32_t va; // offset into the fixture's two pages, or absolute when absolute is set
    uint32_t pa;
    uint32_t len;
    int32_t error;
    Second second = Second::WRITABLE;
    bool absolute = false;
    uint32_t flags = ENV_FLAG_DEVICE_IDE;
};

} // namespace

struct SysDeviceBlockTest : SyscallTest {
    uint8_t *pages = nullptr; // two pages; the second may be made read-only or unmapped

    void SetUp() override {
        SyscallTest::SetUp();
        void *p = mmap(nullptr, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        pages = static_cast<uint8_t *>(p);
        me->flags = ENV_FLAG_DEVICE_IDE;
    }
    void TearDown() override { munmap(pages, 2 * PAGE_SIZE); }

    void set_second(Second s) {
        uint8_t *second = pages + PAGE_SIZE;
        if (s == Second::UNMAPPED) {
            ASSERT_EQ(munmap(second, PAGE_SIZE), 0);
        } else {
            ASSERT_NE(mmap(second, PAGE_SIZE, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
                      MAP_FAILED);
            if (s == Second::READ_ONLY) {
                ASSERT_EQ(mprotect(second, PAGE_SIZE, PROT_READ), 0);
            }
        }
    }
};

TEST_F(SysDeviceBlockTest, RefusalsTouchNeitherTheDeviceNorTheBuffer) {
    const Refusal cases[] = {
        {"the status register", 0, IDE_PA + 7, 512, ERR_INVALID},
        {"the data register's KSEG1 address", 0, kseg1_addr(DATA), 512, ERR_INVALID},
        {"the console's data register", 0, CONSOLE_PA, 512, ERR_INVALID},
        {"one byte past the data register", 0, DATA + 1, 512, ERR_INVALID},
        {"length 0", 0, DATA, 0, ERR_INVALID},
        {"length 2", 0, DATA, 2, ERR_INVALID},
        {"length 510", 0, DATA, 510, ERR_INVALID},
        {"one word more than a block", 0, DATA, DEV_BLOCK_MAX + 4, ERR_INVALID},
        {"a length that wraps the buffer", 4, DATA, 0xfffffffc, ERR_INVALID},
        {"buffer 2 past a word", 2, DATA, 512, ERR_INVALID},
        {"buffer 1 past a word", 1, DATA, 4, ERR_INVALID},
        {"buffer below USER_VA_LOW", USER_VA_LOW - 4, DATA, 8, ERR_INVALID, Second::WRITABLE, true},
        {"buffer running past USER_VA_TOP", USER_VA_TOP - 508, DATA, 512, ERR_INVALID,
         Second::WRITABLE, true},
        {"buffer in kernel space", 0x80000000, DATA, 512, ERR_INVALID, Second::WRITABLE, true},
        {"buffer in KSEG1", 0xa0000000, DATA, 512, ERR_INVALID, Second::WRITABLE, true},
        {"buffer's second page unmapped", PAGE_SIZE - 256, DATA, 512, ERR_INVALID,
         Second::UNMAPPED},
        {"no right", 0, DATA, 512, ERR_NOT_PERMITTED, Second::WRITABLE, false, 0},
        {"only the console right", 0, DATA, 512, ERR_NOT_PERMITTED, Second::WRITABLE, false,
         ENV_FLAG_DEVICE_CONSOLE},
        {"no right, an unmapped page: refused for the right", PAGE_SIZE - 256, DATA, 512,
         ERR_NOT_PERMITTED, Second::UNMAPPED, false, ENV_FLAG_DEVICES & ~ENV_FLAG_DEVICE_IDE},
        {"no right and a bad length: refused for the length", 0, DATA, 6, ERR_INVALID,
         Second::WRITABLE, false, 0},
    };
    for (uint32_t number : {SYS_READ_DEV_BLOCK, SYS_WRITE_DEV_BLOCK}) {
        for (const Refusal &c : cases) {
            SCOPED_TRACE(c.what);
            set_second(c.second);
            me->flags = c.flags;
            memset(pages, 0xee, PAGE_SIZE);
            sim_device_set(DATA, 0xa1b2c3d4);
            sim.device_log.clear();
            uint32_t va = c.absolute ? c.va : uva(pages) + c.va;
            EXPECT_EQ(trap(number, va, c.pa, c.len), c.error) << number;
            EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE) << number;
            EXPECT_TRUE(sim.device_log.empty()) << number;
            for (uint32_t i = 0; i < PAGE_SIZE; i++) {
                if (pages[i] != 0xee) {
                    ADD_FAILURE() << number << ": byte " << i << " changed";
                    break;
                }
            }
        }
    }
}

// A read into a page the caller may only read is refused: it writes nothing.
TEST_F(SysDeviceBlockTest, ReadIntoAReadOnlyPageIsRefusedAWriteFromItIsNot) {
    set_second(Second::READ_ONLY);
    uint32_t va = uva(pages) + PAGE_SIZE - 256;
    sim.device_log.clear();
    EXPECT_EQ(trap(SYS_READ_DEV_BLOCK, va, DATA, 512), ERR_INVALID);
    EXPECT_TRUE(sim.device_log.empty());
    EXPECT_EQ(trap(SYS_WRITE_DEV_BLOCK, va, DATA, 512), 0);
    EXPECT_EQ(sim.device_log.size(), 128u);
}

// A whole block each way, across a page boundary: every
// word one 32-bit access of the data register, in order, and only the
// buffer's bytes written.
TEST_F(SysDeviceBlockTest, ABlockMovesWordByWordInOrder) {
    for (uint32_t len : {4u, 512u, DEV_BLOCK_MAX}) {
        SCOPED_TRACE(len);
        uint32_t offset = len == DEV_BLOCK_MAX ? 8 : PAGE_SIZE - 256;
        auto *words = reinterpret_cast<uint32_t *>(pages + offset);
        for (uint32_t i = 0; i < len / 4; i++) words[i] = 0x1000 + i * 0x10001;
        sim.device_log.clear();
        ASSERT_EQ(trap(SYS_WRITE_DEV_BLOCK, uva(words), DATA, len), 0);
        ASSERT_EQ(sim.device_log.size(), len / 4);
        for (uint32_t i = 0; i < len / 4; i++) {
            EXPECT_EQ(sim.device_log[i], (DeviceAccess{DATA, 4, true, 0x1000 + i * 0x10001})) << i;
        }

        memset(pages, 0xee, 2 * PAGE_SIZE);
        sim_device_set(DATA, 0xa1b2c3d4);
        sim.device_log.clear();
        ASSERT_EQ(trap(SYS_READ_DEV_BLOCK, uva(words), DATA, len), 0);
        ASSERT_EQ(sim.device_log.size(), len / 4);
        for (const DeviceAccess &a : sim.device_log) {
            EXPECT_EQ(a, (DeviceAccess{DATA, 4, false, 0xa1b2c3d4}));
        }
        for (uint32_t i = 0; i < 2 * PAGE_SIZE; i++) {
            bool inside = i >= offset && i < offset + len;
            uint8_t want = inside ? (0xa1b2c3d4 >> ((i - offset) % 4 * 8)) & 0xff : 0xee;
            if (pages[i] != want) {
                ADD_FAILURE() << "byte " << i << " is " << int(pages[i]);
                break;
            }
        }
    }
}

// A read into a page shared copy-on-write (as after a fork) gives the caller
// its own copy first; the other holder keeps the old bytes.
TEST_F(SysDeviceBlockTest, ReadBreaksCopyOnWrite) {
    uint32_t va = uva(pages);
    Page *shared = map_new_page(me, va, PTE_COW);
    ASSERT_EQ(page_insert(child->page_dir, child->asid, shared, va, PTE_COW), 0);
    memset(page2kva(shared), 0x5a, PAGE_SIZE);
    sim_device_set(DATA, 0x01020304);
    ASSERT_EQ(trap(SYS_READ_DEV_BLOCK, va, DATA, 512), 0);
    Pte *pte;
    Page *own = page_lookup(me->page_dir, va, &pte);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shared);
    EXPECT_EQ(*pte & (PTE_COW | PTE_DIRTY), PTE_DIRTY);
    EXPECT_EQ(static_cast<uint8_t *>(page2kva(shared))[0], 0x5a);
    EXPECT_EQ(page_lookup(child->page_dir, va, nullptr), shared);
}
