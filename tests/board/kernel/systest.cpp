// systest: every call a user program can make, through real traps on the
// board. One line per check ("ok - ..." or "FAIL - ...: got X expected Y"),
// then a verdict. A forked child makes its own checks and reports its tally
// to the parent by message, so the verdict covers both.
#include <cstdint>
#include <cstring>

#include "abi/devices.h"
#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "lib/framecount.h"
#include "lib/runtime/console.h"
#include "lib/runtime/ipc.h"
#include "lib/runtime/process.h"
#include "lib/runtime/syscall_trap.h"
#include "lib/runtime/write_fault.h"
#include "lib/trapstubs.h"

namespace {

// Pages this program maps for its checks, apart from everything else.
constexpr uint32_t PAGE_A = 0x10000000;
constexpr uint32_t PAGE_B = 0x10001000;
constexpr uint32_t PAGE_C = 0x10002000;
constexpr uint32_t MESSAGE_PAGE = 0x10003000;
constexpr uint32_t FAULT_PAGE = 0x10004000;
constexpr uint32_t FAULT_PAGE_ORIGINAL = 0x10005000;
// The child takes the page at an address other than the sender's MESSAGE_PAGE, so the check shows
// that the receiver chooses where a page lands.
constexpr uint32_t CHILD_MESSAGE_PAGE = 0x20000000;

// PTE_DIRTY is what allows stores: a page mapped with PTE_VALID alone can be read, but the first
// store to it faults.
constexpr uint32_t RW = PTE_VALID | PTE_DIRTY;
constexpr uint32_t RO = PTE_VALID;

// An id that names no environment: a free slot at the end of the table with
// a generation no environment of this short run reaches.
constexpr uint32_t NO_SUCH_ENV = (0x7ffu << (LOG2_NENV + 1)) | (NENV - 1);

// The console's scratch register (port 0x3ff): any byte written reads back.
constexpr uint32_t CONSOLE_SCRATCH_PA = CONSOLE_PA + 7;
constexpr uint32_t IDE_SECTOR_COUNT_PA = IDE_PA + 2;

// Counts of checks by result. The child's counts travel to the parent packed into one message
// word, 16 bits each, so neither may pass 65535.
struct Tally {
    uint32_t passed;
    uint32_t failed;
};
Tally tally;
const char *who = ""; // "child: " in the child

uint32_t addr(const volatile void *p) {
    return reinterpret_cast<uint32_t>(p);
}

// Volatile, so that each load and store really happens: the same page is reached through two
// addresses, and a write fault must occur exactly where the store stands.
template <typename T> volatile T &at(uint32_t va) {
    return *reinterpret_cast<volatile T *>(va);
}

// Finds the record by the slot part of the id, so a stale id still yields a record, perhaps of
// another environment. Compare the record's id before relying on its status. Volatile because the
// kernel changes the records while the program runs.
const volatile Env &env_record(uint32_t id) {
    return reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
}

void pass(const char *what) {
    tally.passed++;
    printf("ok - %s%s\n", who, what);
}

// For results and error codes, which are signed and print in decimal. check_hex does the same for
// ids, addresses and bit patterns.
void check(const char *what, int32_t got, int32_t expected) {
    if (got == expected) return pass(what);
    tally.failed++;
    printf("FAIL - %s%s: got %d expected %d\n", who, what, got, expected);
}

void check_hex(const char *what, uint32_t got, uint32_t expected) {
    if (got == expected) return pass(what);
    tally.failed++;
    printf("FAIL - %s%s: got %08x expected %08x\n", who, what, got, expected);
}

void check_string(const char *what, const char *got, const char *expected) {
    if (strcmp(got, expected) == 0) return pass(what);
    tally.failed++;
    printf("FAIL - %s%s: got \"%s\" expected \"%s\"\n", who, what, got, expected);
}

// --- console, identity, call numbers ---

void check_console_and_identity() {
    // Checked by the machine test on the console: the stub passes the whole
    // word 0x141 and the kernel keeps its low byte.
    for (const char *s = "putchar keeps the low byte: "; *s; s++) syscall_putchar(*s);
    // 0x141 & 0xff is 0x41, so the line on the console must end in "A".
    syscall_putchar(0x141);
    syscall_putchar('\n');

    static const char text[] = "print_cons prints a counted string\n";
    check("print_cons of a mapped string", syscall_print_cons(addr(text), sizeof text - 1), 0);
    // USER_VA_LOW is inside the user range but has no page here, so success shows that a count of
    // zero touches no memory.
    check("print_cons of nothing needs no mapping", syscall_print_cons(USER_VA_LOW, 0), 0);
    // The bytes would be TOP - 2, TOP - 1 and TOP: just the last one lies outside.
    check("print_cons ending past the user range", syscall_print_cons(USER_VA_TOP - 2, 3),
          ERR_INVALID);
    // Even with a count of zero the start itself must lie below the top.
    check("print_cons starting at the top", syscall_print_cons(USER_VA_TOP, 0), ERR_INVALID);
    // As a signed number the count is -16. Added to the address it wraps to an end 16 bytes before
    // the start, which a test of the end alone would let through.
    check("print_cons with a negative count", syscall_print_cons(addr(text), 0xfffffff0u),
          ERR_INVALID);

    auto id = static_cast<uint32_t>(syscall_getenvid());
    check_hex("getenvid is the id in our own record", env_record(id).id, id);
    check("our record says runnable", env_record(id).status, ENV_STATUS_RUNNABLE);

    // No stub makes a call with a bad number, so msyscall is used directly. SYSCALL_COUNT is the
    // first number past the table; 0xffffffff below is -1 when signed and would slip under a
    // signed upper bound.
    check("the call number after the last does not exist", msyscall(SYSCALL_COUNT),
          ERR_NO_SUCH_CALL);
    check("call number 0xffffffff does not exist", msyscall(0xffffffffu), ERR_NO_SUCH_CALL);
}

// --- memory calls, seen through framecount ---

void check_memory() {
    check("framecount of an unmapped page", framecount(PAGE_A), 0);
    check("mem_alloc", syscall_mem_alloc(0, PAGE_A, RW), 0);
    check("framecount after mem_alloc", framecount(PAGE_A), 1);
    uint32_t sum = 0;
    // OR keeps any bit set in any word of the page, where a plain sum could wrap back to zero.
    for (uint32_t off = 0; off < PAGE_SIZE; off += 4) sum |= at<uint32_t>(PAGE_A + off);
    check_hex("a fresh page reads as zeros", sum, 0);

    at<uint32_t>(PAGE_A) = 0xdeadbeef;
    check("mem_map of our page at a second address", syscall_mem_map(0, PAGE_A, 0, PAGE_B, RW), 0);
    check("framecount of a page mapped twice", framecount(PAGE_A), 2);
    // An address in the middle of the page counts as the page itself.
    check("framecount at the second address", framecount(PAGE_B + 0x123), 2);
    check_hex("the second address shows the same bytes", at<uint32_t>(PAGE_B), 0xdeadbeef);
    at<uint32_t>(PAGE_B + 4) = 0x600df00d;
    check_hex("a store through one address shows at the other", at<uint32_t>(PAGE_A + 4),
              0x600df00d);

    check("mem_unmap", syscall_mem_unmap(0, PAGE_B), 0);
    check("framecount after mem_unmap", framecount(PAGE_A), 1);
    check("framecount of the unmapped address", framecount(PAGE_B), 0);
    // Unmapping what is not mapped succeeds, so callers need not track whether a page is there.
    check("mem_unmap of an unmapped address", syscall_mem_unmap(0, PAGE_B), 0);

    check("mem_alloc at USER_VA_TOP", syscall_mem_alloc(0, USER_VA_TOP, RW), ERR_INVALID);
    check("mem_alloc below USER_VA_LOW", syscall_mem_alloc(0, USER_VA_LOW - 1, RW), ERR_INVALID);
    check("mem_alloc for no such environment", syscall_mem_alloc(NO_SUCH_ENV, PAGE_C, RW),
          ERR_BAD_ENV);
    // PAGE_C has not been mapped so far, and must stay so for the framecount check after the
    // refused share below.
    check("mem_map from an unmapped page", syscall_mem_map(0, PAGE_C, 0, PAGE_B, RW), ERR_INVALID);
    check("mem_map to USER_VA_TOP", syscall_mem_map(0, PAGE_A, 0, USER_VA_TOP, RW), ERR_INVALID);
    check("mem_map to no such environment", syscall_mem_map(0, PAGE_A, NO_SUCH_ENV, PAGE_B, RW),
          ERR_BAD_ENV);

    check("mem_map read-only", syscall_mem_map(0, PAGE_A, 0, PAGE_B, RO), 0);
    // Rights may shrink from one mapping to the next but not grow: PAGE_B is read-only here
    // although PAGE_A, the same page, is writable. Otherwise a holder of a read-only mapping could
    // make itself a writable one.
    check("a read-only mapping cannot be shared writable",
          syscall_mem_map(0, PAGE_B, 0, PAGE_C, RW), ERR_INVALID);
    // A refused mapping must leave the target address as it was, here empty.
    check("framecount after the refused share", framecount(PAGE_C), 0);
    syscall_mem_unmap(0, PAGE_B);
}

// --- device windows ---

void check_devices() {
    // The calls below test the windows themselves: boot as console:ide:systest.
    auto self = static_cast<uint32_t>(syscall_getenvid());
    constexpr uint32_t NEEDED = ENV_FLAG_DEVICE_CONSOLE | ENV_FLAG_DEVICE_IDE;
    check_hex("the boot line granted the console and IDE rights", env_record(self).flags & NEEDED,
              NEEDED);
    // Volatile because the kernel reads and writes the buffer through an address passed as a plain
    // number, which the compiler does not see as an access to it.
    volatile uint8_t byte = 0x5a;
    check("write_dev to the console's scratch register",
          syscall_write_dev(addr(&byte), CONSOLE_SCRATCH_PA, 1), 0);
    // Cleared first, so that a read which stores nothing cannot pass by finding the old value.
    byte = 0;
    check("read_dev from the console's scratch register",
          syscall_read_dev(addr(&byte), CONSOLE_SCRATCH_PA, 1), 0);
    check_hex("the scratch register holds what was written", byte, 0x5a);
    // 0xa5 is the complement of 0x5a, so between the two rounds each of the eight bits is seen
    // both set and clear.
    byte = 0xa5;
    syscall_write_dev(addr(&byte), CONSOLE_SCRATCH_PA, 1);
    byte = 0;
    syscall_read_dev(addr(&byte), CONSOLE_SCRATCH_PA, 1);
    check_hex("and again with other bits", byte, 0xa5);

    // Checked by the machine test on the console.
    int32_t failures = 0;
    // Failures are counted and checked once after the loop: a check per byte would print its own
    // line into the middle of this text.
    for (const char *s = "write_dev reaches the console's data register\n"; *s; s++) {
        byte = static_cast<uint8_t>(*s);
        if (syscall_write_dev(addr(&byte), CONSOLE_PA, 1) != 0) failures++;
    }
    check("write_dev of each byte to the data register", failures, 0);

    volatile uint16_t half = 0;
    // Just the result is checked, not the value read. The offset is even, as an access of 2 bytes
    // needs.
    check("read_dev of 2 bytes in the IDE window",
          syscall_read_dev(addr(&half), IDE_SECTOR_COUNT_PA, 2), 0);
    // The marker shows whether a refused read stored anything before it was turned down.
    volatile uint32_t word = 0x11223344;
    check("read_dev past the console window", syscall_read_dev(addr(&word), CONSOLE_PA + 0x20, 1),
          ERR_INVALID);
    check_hex("a refused read_dev leaves the buffer", word, 0x11223344);
    check("read_dev below the console window", syscall_read_dev(addr(&word), CONSOLE_PA - 8, 4),
          ERR_INVALID);
    check("write_dev between the windows", syscall_write_dev(addr(&word), 0x18000200, 4),
          ERR_INVALID);
    check("write_dev outside any window (RAM)", syscall_write_dev(addr(&word), 0x00100000, 4),
          ERR_INVALID);
    // This call and the next two each break a single rule: the width, then the alignment of the
    // register, then the alignment of the buffer. The rest of each call is valid, so the error can
    // have one cause.
    check("read_dev of 3 bytes", syscall_read_dev(addr(&word), CONSOLE_PA, 3), ERR_INVALID);
    check("read_dev of 2 bytes at an odd register",
          syscall_read_dev(addr(&half), CONSOLE_PA + 1, 2), ERR_INVALID);
    check("read_dev into a misaligned buffer", syscall_read_dev(addr(&word) + 1, CONSOLE_PA, 2),
          ERR_INVALID);
    // The same register and width were read without error above, so the refusal is due to the
    // buffer. A kernel that stored there for the caller would let a program overwrite kernel
    // memory.
    check("read_dev into kernel memory", syscall_read_dev(KSEG0, CONSOLE_SCRATCH_PA, 1),
          ERR_INVALID);
}

// --- variables and directory ---

int32_t get_var(const char *name, char *value) {
    // The leading 0 stands for the calling environment, here and in the other calls that take an
    // id.
    return syscall_get_env_var(0, addr(name), addr(value));
}
// A writable of 0 makes the variable read-only once set: later calls to change or remove it are
// refused.
int32_t set_var(const char *name, const char *value, int32_t writable) {
    return syscall_set_env_var(0, addr(name), addr(value), writable);
}

void check_variables() {
    char value[ENV_VAR_FIELD] = "";
    char name[ENV_VAR_FIELD] = "";
    // Taken before the first change: variables may exist already, so the checks below count and
    // index from this number.
    int32_t count = syscall_get_env_var_count(0);

    check("set_env_var of a new variable", set_var("COLOR", "blue", 1), 0);
    check("get_env_var", get_var("COLOR", value), 0);
    check_string("its value", value, "blue");
    check("set_env_var overwrites a writable variable", set_var("COLOR", "green", 0), 0);
    get_var("COLOR", value);
    check_string("the new value", value, "green");
    check("set_env_var of a read-only variable", set_var("FIXED", "stone", 0), 0);
    // Asking for writable does not lift the protection: the variable's existing state decides, not
    // the new argument.
    check("overwriting a read-only variable", set_var("FIXED", "sand", 1), ERR_VAR_READ_ONLY);
    check("removing a read-only variable", syscall_remove_env_var(0, addr("FIXED")),
          ERR_VAR_READ_ONLY);
    get_var("FIXED", value);
    check_string("the read-only variable kept its value", value, "stone");
    // COLOR and FIXED are the two additions. Overwriting COLOR added none, and the refused calls
    // on FIXED changed nothing.
    check("get_env_var_count", syscall_get_env_var_count(0), count + 2);

    check("set_env_var of a variable to remove", set_var("TEMP", "x", 1), 0);
    check("remove_env_var", syscall_remove_env_var(0, addr("TEMP")), 0);
    check("get_env_var of the removed variable", get_var("TEMP", value), ERR_VAR_NOT_FOUND);
    check("get_env_var of an unknown variable", get_var("NOPE", value), ERR_VAR_NOT_FOUND);
    check("remove_env_var of an unknown variable", syscall_remove_env_var(0, addr("NOPE")),
          ERR_VAR_NOT_FOUND);

    // New variables follow the existing ones, so COLOR is at index count. TEMP is gone again,
    // which makes count + 2 the first index past the end in the check below.
    check("get_env_id_var of the first new slot",
          syscall_get_env_id_var(0, count, addr(name), addr(value)), 0);
    check_string("its name", name, "COLOR");
    check_string("its value", value, "green");
    check("get_env_id_var at index -1", syscall_get_env_id_var(0, -1, addr(name), addr(value)),
          ERR_VAR_NOT_FOUND);
    check("get_env_id_var at index var_count",
          syscall_get_env_id_var(0, count + 2, addr(name), addr(value)), ERR_VAR_NOT_FOUND);
    check("get_env_var of no such environment",
          syscall_get_env_var(NO_SUCH_ENV, addr("COLOR"), addr(value)), ERR_BAD_ENV);

    static char dir[ENV_DIR_SIZE];
    // The child later expects this directory and the values left in COLOR and FIXED, so this
    // function must run before the fork checks.
    check("set_env_dir", syscall_set_env_dir(0, addr("/home/test")), 0);
    check("get_env_dir", syscall_get_env_dir(0, addr(dir)), 0);
    check_string("the directory", dir, "/home/test");
}

// --- fork, messages, inheritance ---

uint32_t parent_id;
int32_t parent_var_count;
// Set to 0x5eed before the fork and to 0x1111 by the child. Each side then checks that it sees its
// own copy.
volatile uint32_t copied_marker;

// Laid over one page that both sides map. text carries a greeting each way, and turn goes from 0
// (a fresh page is zeros) to 1 by the parent and 2 by the child. turn is volatile because the
// other side changes it during a polling loop.
struct SharedPage {
    char text[64];
    volatile uint32_t turn;
};

SharedPage &message_page(uint32_t va) {
    return *reinterpret_cast<SharedPage *>(va);
}

// The child's half of a fixed exchange with check_fork_and_messages: receive 0x1234, send its id,
// receive 7 with a page, send 8, take its turn, send its tally. A message added on one side needs
// its partner on the other, or both wait for ever. It must not return, or the child would go on
// through the parent's checks.
[[noreturn]] void child_main() {
    who = "child: ";
    // Fork copied the parent's counts. Left in, they would be added to the parent's total a second
    // time.
    tally = {};
    uint32_t from = 0;
    uint32_t perm = 0;

    uint32_t value = ipc_recv(&from, 0, &perm);
    check_hex("message without a page: the value", value, 0x1234);
    check_hex("message without a page: the sender", from, parent_id);
    // The valid bit is set although no page came, so it cannot be used to tell whether a message
    // brought one.
    check_hex("message without a page: ipc_perm has the valid bit", perm & PTE_VALID, PTE_VALID);
    check_hex("the child's memory is a copy", copied_marker, 0x5eed);
    // Stored before the reply, so that by the time the parent looks at its own marker a leak
    // between the two memories would show.
    copied_marker = 0x1111;
    ipc_send(parent_id, static_cast<uint32_t>(syscall_getenvid()), 0, 0);

    char text[ENV_VAR_FIELD] = "";
    check("inherited variable", get_var("COLOR", text), 0);
    check_string("its value", text, "green");
    get_var("FIXED", text);
    check_string("inherited read-only variable", text, "stone");
    check("it is still read-only", set_var("FIXED", "sand", 1), ERR_VAR_READ_ONLY);
    // parent_var_count was filled in before the fork, so the child's copy holds the parent's
    // number.
    check("inherited variable count", syscall_get_env_var_count(0), parent_var_count);
    static char dir[ENV_DIR_SIZE];
    syscall_get_env_dir(0, addr(dir));
    check_string("inherited directory", dir, "/home/test");
    // Rights are the boot line's to grant: fork passes none on.
    check_hex("no device right inherited",
              env_record(static_cast<uint32_t>(syscall_getenvid())).flags & ENV_FLAG_DEVICES, 0);
    // The parent read this register with the same width, so what differs here is the missing
    // right.
    volatile uint8_t byte = 0;
    check("read_dev of the console's scratch register without the right",
          syscall_read_dev(addr(&byte), CONSOLE_SCRATCH_PA, 1), ERR_NOT_PERMITTED);

    value = ipc_recv(&from, CHILD_MESSAGE_PAGE, &perm);
    check_hex("message with a page: the value", value, 7);
    check_hex("message with a page: ipc_perm", perm & RW, RW);
    SharedPage &page = message_page(CHILD_MESSAGE_PAGE);
    check_string("the page arrived with its contents", page.text, "hello child");
    // One mapping is the parent's and one is this child's. The parent allocates the page after the
    // fork, so the child has no inherited mapping that would make it three.
    check("framecount of the shared page", framecount(CHILD_MESSAGE_PAGE), 2);
    // Written before the message is sent, because the parent reads the text as soon as the 8
    // arrives.
    strcpy(page.text, "hello parent");
    ipc_send(parent_id, 8, 0, 0);

    // The parent yields until we take our turn.
    while (page.turn != 1) syscall_yield();
    page.turn = 2;

    // Passed goes in the high half and failed in the low: 15 passed and 1 failed travel as
    // 0x000f0001. Checks made after this line would be missing from the verdict.
    ipc_send(parent_id, (tally.passed << 16) | tally.failed, 0, 0);
    exit(0);
}

// Yields until environment id has ended, at most `rounds` times.
// Waits for a child to end: it stays a zombie, with its exit code, until reaped.
bool wait_for_end(uint32_t id, int rounds, int32_t code) {
    for (int i = 0; i < rounds; i++) {
        // The id is compared too, since the slot could by then belong to another environment. The
        // look comes before the yield, so with rounds of 1 the child must already have ended at
        // the call.
        if (env_record(id).id == id && env_record(id).status == ENV_STATUS_ZOMBIE) {
            check("the ended child's exit code", env_record(id).exit_code, code);
            // Destroying a zombie frees its slot, which the next line confirms. Until then the
            // record keeps the exit code, so that has to be read first.
            check("reaping the ended child", syscall_env_destroy(id), 0);
            return env_record(id).status == ENV_STATUS_FREE;
        }
        syscall_yield();
    }
    return false;
}

// The parent's half of the exchange with child_main. Where the child's progress matters, a message
// or the turn word orders the two sides, so the checks do not depend on how the scheduler
// interleaves them.
void check_fork_and_messages() {
    parent_id = static_cast<uint32_t>(syscall_getenvid());
    parent_var_count = syscall_get_env_var_count(0);
    copied_marker = 0x5eed;

    check("set_alarm past the longest", syscall_set_alarm(ALARM_MS_MAX + 1), ERR_INVALID);
    // Done before the fork, while no child exists whose message could arrive in place of the
    // alarm's.
    check("set_alarm of 10 ms", syscall_set_alarm(10), 0);
    // Starts at 1 so that the 0 expected below must have been written by the receive.
    uint32_t alarm_from = 1;
    check_hex("the alarm's message", ipc_recv(&alarm_from, 0, nullptr), IPC_VALUE_ALARM);
    check_hex("the alarm comes from no environment", alarm_from, 0);

    int32_t child = fork();
    if (child == 0) child_main();
    check("fork gives the parent a child id", child > 0, 1);
    // Without a child the exchange below would wait for messages that nobody sends.
    if (child <= 0) return;
    auto child_id = static_cast<uint32_t>(child);
    check_hex("the child's record has its id", env_record(child_id).id, child_id);

    check("set_env_status to 3", syscall_set_env_status(child_id, 3), ERR_INVALID);
    check("set_env_status of no such environment",
          syscall_set_env_status(NO_SUCH_ENV, ENV_STATUS_RUNNABLE), ERR_BAD_ENV);
    // This program is running, not waiting in a receive, so nothing can be delivered to it.
    check("ipc_try_send to ourselves, not receiving", syscall_ipc_try_send(parent_id, 1, 0, 0),
          ERR_NOT_RECEIVING);
    check("ipc_try_send to no such environment", syscall_ipc_try_send(NO_SUCH_ENV, 1, 0, 0),
          ERR_BAD_ENV);
    check("ipc_try_send of a page outside the user range",
          syscall_ipc_try_send(child_id, 1, USER_VA_TOP, RW), ERR_INVALID);
    // Uses the bare call, because a refusal must return at once with the error instead of starting
    // to wait.
    check("ipc_recv at USER_VA_TOP", syscall_ipc_recv(USER_VA_TOP), ERR_INVALID);

    uint32_t from = 0;
    ipc_send(child_id, 0x1234, 0, 0);
    uint32_t value = ipc_recv(&from, 0, nullptr);
    check_hex("the child's getenvid is fork's result", value, child_id);
    check_hex("the reply's sender", from, child_id);
    check_hex("the parent's memory is its own", copied_marker, 0x5eed);

    // Allocated after the fork, so the child gets the page by message alone.
    check("mem_alloc of the message page", syscall_mem_alloc(0, MESSAGE_PAGE, RW), 0);
    SharedPage &page = message_page(MESSAGE_PAGE);
    strcpy(page.text, "hello child");
    ipc_send(child_id, 7, MESSAGE_PAGE, RW);
    value = ipc_recv(&from, 0, nullptr);
    check_hex("the child took the page", value, 8);
    // The child is still waiting for turn to become 1, so it cannot have exited and dropped its
    // mapping. Setting turn before this check would make the count uncertain.
    check("framecount of the page the child holds", framecount(MESSAGE_PAGE), 2);
    check_string("the child's writes show in the shared page", page.text, "hello parent");

    page.turn = 1;
    // Bounded, so a child that never gets its turn ends in a failed check and not in an endless
    // loop here.
    for (int i = 0; i < 1000 && page.turn != 2; i++) syscall_yield();
    check("yield lets the child run", page.turn, 2);

    value = ipc_recv(&from, 0, nullptr);
    printf("child reported %u checks passed, %u failed\n", value >> 16, value & 0xffff);
    // Added before main computes its total, so a failure in the child also fails the whole run.
    tally.passed += value >> 16;
    tally.failed += value & 0xffff;

    check("the child's exit ends it", wait_for_end(child_id, 1000, 0), 1);
    // The child's mapping went when it ended, leaving the parent's own.
    check("framecount once the child is gone", framecount(MESSAGE_PAGE), 1);

    // A child that never runs, destroyed by its parent.
    int32_t second = fork();
    // Should the timer give this child a slice before it is destroyed, it blocks in the receive
    // and does not run on into the parent's checks.
    if (second == 0) {
        ipc_recv(nullptr, 0, nullptr);
        exit(0);
    }
    auto second_id = static_cast<uint32_t>(second);
    check("env_destroy of a child", syscall_env_destroy(second_id), 0);
    // A single look is enough: env_destroy must have ended the child by the time it returns, with
    // the code that marks a destroyed environment.
    check("env_destroy ends it", wait_for_end(second_id, 1, EXIT_CODE_DESTROYED), 1);
    // The slot has been freed, so the old id must no longer be accepted.
    check("ipc_try_send to the destroyed child", syscall_ipc_try_send(second_id, 1, 0, 0),
          ERR_BAD_ENV);
    check("env_destroy of no such environment", syscall_env_destroy(NO_SUCH_ENV), ERR_BAD_ENV);
    check("env_exit of no such environment", syscall_env_exit(NO_SUCH_ENV, 3), ERR_BAD_ENV);
    check("set_tlb_mod_entry of no such environment",
          syscall_set_tlb_mod_entry(NO_SUCH_ENV, 0x400000), ERR_BAD_ENV);
    // The frame's end would be USER_VA_TOP + 1, one byte too far, although its start is inside the
    // range.
    check("set_trapframe ending past the user range",
          syscall_set_trapframe(0, USER_VA_TOP - sizeof(TrapFrame) + 1), ERR_INVALID);
    check("set_trapframe below the user range", syscall_set_trapframe(0, USER_VA_LOW - 4),
          ERR_INVALID);
}

// --- write faults handled by the program ---

volatile uint32_t write_faults;
volatile uint32_t write_fault_address;

// Runs in the program itself when a store hits a read-only page. It replaces the mapping with a
// writable copy, and the interrupted store is then tried again on return. If the copy failed,
// returning would just fault at the same store once more, hence the panic.
void copy_on_write(TrapFrame *frame) {
    write_faults = write_faults + 1;
    write_fault_address = frame->cp0_badvaddr;
    if (make_private_writable_copy(frame->cp0_badvaddr, 0) < 0) {
        _user_panic("tests/board/kernel/systest", __LINE__, "copying the faulting page failed");
    }
}

// The handler must be in place before the store to FAULT_PAGE, since nothing else here would make
// that page writable.
void check_write_fault() {
    syscall_mem_alloc(0, FAULT_PAGE_ORIGINAL, RW);
    // The marker is in the first word and the faulting store goes to offset 8, so the checks can
    // tell the copied contents from the new value.
    at<uint32_t>(FAULT_PAGE_ORIGINAL) = 0x0badf00d;
    check("mem_map of a page read-only", syscall_mem_map(0, FAULT_PAGE_ORIGINAL, 0, FAULT_PAGE, RO),
          0);
    check("set_tlb_mod_entry", set_write_fault_handler(copy_on_write), 0);

    at<uint32_t>(FAULT_PAGE + 8) = 0xfeedface;
    // A count above one would mean that the page was still not writable when the store was tried
    // again.
    check("one write fault reached the handler", write_faults, 1);
    check_hex("the fault's address", write_fault_address, FAULT_PAGE + 8);
    check_hex("the store went through after the handler", at<uint32_t>(FAULT_PAGE + 8), 0xfeedface);
    check_hex("the copy kept the page's contents", at<uint32_t>(FAULT_PAGE), 0x0badf00d);
    // The original was freshly allocated and written at offset 0 alone, so offset 8 still reads as
    // zero unless the store reached it.
    check_hex("the original page is untouched", at<uint32_t>(FAULT_PAGE_ORIGINAL + 8), 0);
    // The two addresses shared one page with a count of 2 before the fault. Now each has its own,
    // so the handler both made the copy and gave up the old reference.
    check("framecount of the private copy", framecount(FAULT_PAGE), 1);
    check("framecount of the original", framecount(FAULT_PAGE_ORIGINAL), 1);
}

} // namespace

// check_variables has to come before check_fork_and_messages, whose child checks what it inherits.
// The exit status is 0 when no check failed in either process, otherwise 1.
int main() {
    printf("systest: every system call, through real traps\n");
    check_console_and_identity();
    check_memory();
    check_devices();
    check_variables();
    check_fork_and_messages();
    check_write_fault();

    uint32_t total = tally.passed + tally.failed;
    if (tally.failed == 0) {
        printf("systest: all %u checks passed\n", total);
        return 0;
    }
    printf("systest: FAILED %u of %u checks\n", tally.failed, total);
    return 1;
}
