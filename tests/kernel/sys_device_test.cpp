// Device windows: which accesses are admitted, and that an admitted one makes
// exactly one device access of its width while a refused one makes none; and
// the rights: a window only for a caller granted it.
#include "abi/devices.h"
#include "kernel/sys_device.h"
#include "syscall_test_support.h"

namespace {

constexpr uint32_t CON = 0x180003f8;   // window 0: console serial port, 32 bytes
constexpr uint32_t IDE = 0x180001f0;   // window 1: IDE command block, 8 bytes
constexpr uint32_t RESET = 0x1f000500; // window 2: the board's reset register, 4 bytes

struct Case {
    const char *what;
    uint32_t va; // offset into the test buffer, or an absolute address when absolute is set
    uint32_t pa;
    uint32_t len;
    bool ok;
    bool absolute = false;
};

// The bytes a write reads from the buffer, as the device sees them.
uint32_t little_endian(const uint8_t *p, uint32_t len) {
    uint32_t v = 0;
    for (uint32_t i = len; i-- > 0;) v = v << 8 | p[i];
    return v;
}

} // namespace

struct SysDeviceTest : SyscallTest {
    alignas(8) uint8_t buffer[16];

    // The window checks run with every right held; the rights have tests of their own.
    void SetUp() override {
        SyscallTest::SetUp();
        me->flags |= ENV_FLAG_DEVICES;
    }

    uint32_t va_of(const Case &c) { return c.absolute ? c.va : uva(buffer) + c.va; }
    uint8_t *bytes_at(const Case &c) {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(va_of(c)));
    }

    // Each case written, then read; one not ok is refused with `refusal`.
    void check(const std::vector<Case> &cases, int32_t refusal = ERR_INVALID) {
        for (const Case &c : cases) {
            uint8_t *p = bytes_at(c);
            // Write: the value comes from the buffer.
            uint8_t pattern[4] = {0x78, 0x56, 0x34, 0x12};
            if (c.ok) memcpy(p, pattern, c.len);
            sim.device_log.clear();
            EXPECT_EQ(trap(SYS_WRITE_DEV, va_of(c), c.pa, c.len), c.ok ? 0 : refusal)
                << "write: " << c.what;
            std::vector<DeviceAccess> expected;
            if (c.ok) expected.push_back({c.pa, c.len, true, little_endian(pattern, c.len)});
            EXPECT_EQ(sim.device_log, expected) << "write: " << c.what;

            // Read: the register's value lands in the buffer, its width and no more.
            sim_device_set(c.pa, 0xa1b2c3d4);
            memset(buffer, 0xee, sizeof buffer);
            if (c.ok) memset(p, 0xee, c.len);
            sim.device_log.clear();
            EXPECT_EQ(trap(SYS_READ_DEV, va_of(c), c.pa, c.len), c.ok ? 0 : refusal)
                << "read: " << c.what;
            expected.clear();
            const uint8_t register_bytes[4] = {0xd4, 0xc3, 0xb2, 0xa1};
            if (c.ok)
                expected.push_back({c.pa, c.len, false, little_endian(register_bytes, c.len)});
            EXPECT_EQ(sim.device_log, expected) << "read: " << c.what;
            if (c.ok) {
                EXPECT_EQ(memcmp(p, register_bytes, c.len), 0) << "read: " << c.what;
            }
            if (!c.absolute) {
                for (uint32_t i = 0; i < sizeof buffer; i++) {
                    if (c.ok && i >= c.va && i < c.va + c.len) continue;
                    EXPECT_EQ(buffer[i], 0xee) << "read: " << c.what << ", byte " << i;
                }
            }
        }
    }
};

TEST_F(SysDeviceTest, WindowTableHoldsTheConsoleTheDiskAndTheResetRegister) {
    EXPECT_EQ(valid_addr_space_num, 3);
    EXPECT_EQ(valid_addr_start[0], CON);
    EXPECT_EQ(valid_addr_end[0], CON + 32);
    EXPECT_EQ(valid_addr_start[1], IDE);
    EXPECT_EQ(valid_addr_end[1], IDE + 8);
    EXPECT_EQ(valid_addr_start[2], RESET);
    EXPECT_EQ(valid_addr_end[2], RESET + 4);
}

TEST_F(SysDeviceTest, LengthAndAlignment) {
    check({
        {"1 byte at the data register", 0, CON, 1, true},
        {"1 byte at an odd register, odd buffer", 1, CON + 1, 1, true},
        {"1 byte, buffer 3 past alignment", 3, CON + 5, 1, true},
        {"2 bytes at 2 above a multiple of 4", 2, CON + 2, 2, true},
        {"2 bytes at an odd register", 0, CON + 1, 2, false},
        {"2 bytes at 3 above a multiple of 4", 0, CON + 3, 2, false},
        {"4 bytes at a multiple of 4", 4, CON + 4, 4, true},
        {"4 bytes at 2 above a multiple of 4", 0, CON + 2, 4, false},
        {"length 0", 0, CON, 0, false},
        {"length 3", 0, CON, 3, false},
        {"length 8", 0, CON, 8, false},
        {"buffer not a multiple of 4", 2, CON, 4, false},
        {"buffer not a multiple of 2", 1, CON, 2, false},
    });
}

TEST_F(SysDeviceTest, WindowEdges) {
    check({
        {"4 bytes ending at the last byte of window 0", 0, CON + 0x1c, 4, true},
        {"4 bytes at the end of window 0", 0, CON + 0x20, 4, false},
        {"1 byte at the last byte of window 0", 0, CON + 0x1f, 1, true},
        {"1 byte just below window 0", 0, CON - 1, 1, false},
        {"1 byte at the first register of window 1", 0, IDE, 1, true},
        {"1 byte at port 0x1f7, the last of window 1", 0, IDE + 7, 1, true},
        {"1 byte at the end of window 1", 0, IDE + 8, 1, false},
        {"4 bytes at the top of window 1", 0, IDE + 4, 4, true},
        {"2 bytes running past window 1", 0, IDE + 7, 2, false},
        {"4 bytes at the reset register", 0, RESET, 4, true},
        {"1 byte at the last byte of window 2", 0, RESET + 3, 1, true},
        {"1 byte just below window 2", 0, RESET - 1, 1, false},
        {"4 bytes at the end of window 2", 0, RESET + 4, 4, false},
        {"between the windows", 0, 0x18000300, 1, false},
        {"below both windows", 0, 0x18000000, 4, false},
        {"above both windows", 0, 0x18000418, 1, false},
        {"the KSEG1 address of the register", 0, CONSOLE_DATA_REG, 1, false},
        {"physical address 0", 0, 0, 4, false},
        {"the last 4 bytes of the address space", 0, 0xfffffffc, 4, false},
    });
}

TEST_F(SysDeviceTest, BufferBoundsAtTheEdgesOfTheUserRange) {
    ASSERT_NE(bottom_page(), nullptr);
    ASSERT_NE(top_page(), nullptr);
    check({
        {"buffer at USER_VA_LOW", USER_VA_LOW, CON, 1, true, true},
        {"buffer one byte below USER_VA_LOW", USER_VA_LOW - 1, CON, 1, false, true},
        {"last byte just below USER_VA_TOP", USER_VA_TOP - 1, CON, 1, true, true},
        {"buffer at USER_VA_TOP", USER_VA_TOP, CON, 1, false, true},
        {"word ending at USER_VA_TOP", USER_VA_TOP - 4, CON, 4, true, true},
        {"word running past USER_VA_TOP", USER_VA_TOP - 2, CON + 2, 4, false, true},
        {"buffer wrapping past 2^32", 0xfffffffe, CON + 2, 2, false, true},
        {"buffer in kernel space", 0x80000000, CON, 4, false, true},
    });
}

// A buffer with no memory behind it ends the caller; the device is never touched.
TEST_F(SysDeviceTest, UnmappedBufferEndsTheCallerWithoutADeviceAccess) {
    for (uint32_t number : {SYS_READ_DEV, SYS_WRITE_DEV}) {
        SetUp();
        sim_trap(trap_frame(number, unmapped_user_page(), CON, 4));
        EXPECT_EQ(me->status, ENV_STATUS_FREE) << number;
        EXPECT_EQ(sim.resumed, stranger) << number;
        EXPECT_TRUE(sim.device_log.empty()) << number;
    }
}

// Each window asks for its own right, checked after every test of the access
// itself: a bad access is still ERR_INVALID, a good one without the right
// ERR_NOT_PERMITTED with neither the buffer nor the device touched. Kernel
// mode holds every right.
TEST_F(SysDeviceTest, EachWindowOnlyWithItsRight) {
    struct Window {
        const char *name;
        uint32_t pa;
        uint32_t right;
    } windows[] = {
        {"console", CON, ENV_FLAG_DEVICE_CONSOLE},
        {"IDE", IDE, ENV_FLAG_DEVICE_IDE},
        {"reset", RESET, ENV_FLAG_DEVICE_RESET},
    };
    for (const Window &w : windows) {
        SCOPED_TRACE(w.name);
        std::vector<Case> good = {{"a word", 0, w.pa, 4, true}, {"a byte", 1, w.pa + 1, 1, true}};
        std::vector<Case> refused = good;
        for (Case &c : refused) c.ok = false;
        std::vector<Case> bad = {{"length 3", 0, w.pa, 3, false},
                                 {"misaligned buffer", 1, w.pa, 2, false}};

        me->flags = 0;
        check(refused, ERR_NOT_PERMITTED);
        check(bad, ERR_INVALID);
        me->flags = ENV_FLAG_DEVICES & ~w.right; // every other right opens nothing here
        check(refused, ERR_NOT_PERMITTED);
        me->flags = w.right;
        check(good);
        check(bad, ERR_INVALID);
        me->flags = ENV_FLAG_KERNEL_MODE;
        check(good);
    }
}

// Without the right the call ends before the buffer is looked at: a caller
// whose buffer is not mapped is refused, not ended.
TEST_F(SysDeviceTest, RefusedForTheRightBeforeTheBufferIsTouched) {
    me->flags = 0;
    for (uint32_t number : {SYS_READ_DEV, SYS_WRITE_DEV}) {
        EXPECT_EQ(trap(number, unmapped_user_page(), CON, 4), ERR_NOT_PERMITTED) << number;
        EXPECT_EQ(me->status, ENV_STATUS_RUNNABLE) << number;
        EXPECT_TRUE(sim.device_log.empty()) << number;
    }
}
