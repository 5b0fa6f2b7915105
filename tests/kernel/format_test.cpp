// Kernel printing: the formats the kernel's own messages use.
#include <string>

#include "kernel/core/console.h"
#include "kernel_test_env.h"

using FormatTest = KernelTest;

TEST_F(FormatTest, Conversions) {
    struct Row {
        // The arguments differ in number and type, so each row makes its own call; a lambda
        // without captures converts to this plain function pointer.
        std::string (*print)();
        const char *expected;
    } rows[] = {
        {[] {
             printk("[%08x] env %08x exit, code:%d\n", 0x800u, 0x1802u, -3);
             return sim.console_out;
         },
         "[00000800] env 00001802 exit, code:-3\n"},
        {[] {
             // The lowest int is written as a difference because 2147483648 does not fit an int,
             // so negating it would not give an int argument.
             printk("%d %i %u", 0, -2147483647 - 1, 4294967295u);
             return sim.console_out;
         },
         "0 -2147483648 4294967295"},
        {[] {
             // The width counts the sign: -42 in %05d becomes -0042, five characters.
             printk("%x|%X|%5d|%-5d|%05d", 0xbeefu, 0xbeefu, 42, 42, -42);
             return sim.console_out;
         },
         "beef|BEEF|   42|42   |-0042"},
        {[] {
             printk("%s|%c|%%|%3s|%-3s|", "abc", 'z', "a", "b");
             return sim.console_out;
         },
         "abc|z|%|  a|b  |"},

    };
    for (const Row &r : rows) {
        sim.console_out.clear();
        EXPECT_EQ(r.print(), r.expected);
    }
}

TEST_F(FormatTest, NullStringPrintsAsNull) {
    const char *volatile none = nullptr; // hidden from the compiler's format check
    printk("%s", none);
    EXPECT_EQ(sim.console_out, "(null)");
}
