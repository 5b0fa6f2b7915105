// dmesg: the kernel log, oldest line first: what the kernel printed and what
// it kept off the console (programs started, environments ended).
#include "lib/trapstubs.h"
#include "programs/bin/tool.h"

int main() {
    static char chunk[1024];
    uint32_t offset = 0; // the ring starts from its oldest kept byte
    for (;;) {
        int32_t n = syscall_read_klog(reinterpret_cast<uint32_t>(&offset),
                                      reinterpret_cast<uint32_t>(chunk), sizeof chunk);
        if (n < 0) {
            report("dmesg", "kernel log", n);
            return EXIT_FAILED;
        }
        if (n == 0) return EXIT_OK;
        if (!write_out(chunk, static_cast<uint32_t>(n))) return EXIT_FAILED;
    }
}
