// The kernel console, printk and panic.
#include "kernel/core/console.h"

#include "common/format.h"
#include "kernel/arch/arch.h"
#include "kernel/core/klog.h"

// Formats kernel output and sends it character by character through printcharc to the machine's
// console, keeping no buffer here; _panic prints its location and message the same way before
// halting.
void printcharc(char c) {
    arch_console_putc(c);
}

int scancharc() {
    return arch_console_getc();
}

void vprintk(const char *format, va_list ap) {
    // Errors and warnings: on the console, and in the log beside the routine lines.
    vformat(
        [](void *, char c) {
            klog_putc(c);
            printcharc(c);
        },
        nullptr, format, ap);
}

void printk(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vprintk(format, ap);
    va_end(ap);
}

void _panic(const char *file, int line, const char *function, const char *format, ...) {
    printk("panic at %s:%d (%s): ", file, line, function);
    va_list ap;
    va_start(ap, format);
    vprintk(format, ap);
    va_end(ap);
    printk("\n");
    // _panic is declared noreturn, so this call must not come back.
    arch_halt();
}
