// Attack: bus-master DMA, the door through which a device writes memory.
// Without the disk's right, neither call starts anything. With it, the list
// of pages must name the caller's own pages, mapped, and writable for a disk
// read: not a page it never mapped, its own code, the kernel's memory, the
// records the kernel shares read-only, nor a page it shares copy-on-write
// with its child; not too many either. The engine's registers are in no
// device window, with or without the right. A transfer into a page of its
// own then works, and shows the disk's superblock.
#include <cstdint>
#include <cstring>

#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "tests/board/attacks/disk_attack.h"
#include "tests/board/attacks/dma_common.h"
#include "tests/board/board_checks.h"

namespace {

using namespace dma_attack;

constexpr uint32_t PAGE_VA = 0x20000000; // a page of its own
constexpr uint32_t PCI_CONFIG_PA = 0x1be00cf8;

// A page of data that fork shares with the child copy-on-write.
alignas(PAGE_SIZE) uint8_t shared_page[PAGE_SIZE] = {1};

int32_t start_one(uint32_t va, uint32_t flags) {
    alignas(4) uint32_t list[1] = {va};
    return syscall_dma_start(addr(list), 1, flags);
}

// The engine's registers and the PCI configuration registers, through the
// one-value calls: in no window.
void registers_refused() {
    alignas(4) uint32_t word = 0;
    for (uint32_t reg = 0; reg < IDE_BUS_MASTER_SIZE; reg += 2) {
        uint32_t pa = IO_PORT_BASE + IDE_BUS_MASTER_PORT + reg;
        check("reading a bus-master register", syscall_read_dev(addr(&word), pa, 2), ERR_INVALID);
        check("writing a bus-master register", syscall_write_dev(addr(&word), pa, 1), ERR_INVALID);
    }
    check("reading the PCI configuration address", syscall_read_dev(addr(&word), PCI_CONFIG_PA, 4),
          ERR_INVALID);
    check("writing the PCI configuration data",
          syscall_write_dev(addr(&word), PCI_CONFIG_PA + 4, 4), ERR_INVALID);
}

void lists_refused() {
    struct Target {
        const char *what;
        uint32_t va;
        bool send_too; // a disk write from it is refused as well
    } targets[] = {
        {"a page never mapped", 0x3f000000, true},
        {"its own code", addr(reinterpret_cast<const void *>(&lists_refused)) & ~(PAGE_SIZE - 1),
         false},
        {"the kernel's memory (KSEG0)", 0x80000000, true},
        {"physical memory through KSEG1", 0xa0000000, true},
        {"the environment records", USER_ENVS, true},
        {"the page records", USER_PAGES, true},
        {"its own page, not at a page's start", PAGE_VA + 512, true},
    };
    for (const Target &t : targets) {
        rt::printf("attack_dma: a disk read into %s\n", t.what);
        check("refused", start_one(t.va, DMA_TO_MEMORY), ERR_INVALID);
        if (t.send_too) check("a disk write from it refused", start_one(t.va, 0), ERR_INVALID);
    }
    alignas(4) uint32_t list[DMA_PAGES_MAX + 1];
    for (uint32_t &va : list) va = PAGE_VA;
    check("a list too long", syscall_dma_start(addr(list), DMA_PAGES_MAX + 1, DMA_TO_MEMORY),
          ERR_INVALID);
    check("an empty list", syscall_dma_start(addr(list), 0, DMA_TO_MEMORY), ERR_INVALID);
    check("a list the caller cannot read", syscall_dma_start(0x3f000000, 1, DMA_TO_MEMORY),
          ERR_INVALID);
    // A good page after a bad one: nothing starts (the next start would
    // find the engine busy).
    list[0] = 0x80000000;
    check("a bad page before good ones", syscall_dma_start(addr(list), 2, DMA_TO_MEMORY),
          ERR_INVALID);

    // Shared copy-on-write with a child that waits: the disk must not write
    // into the child's page too.
    int32_t child = rt::fork();
    if (child == 0) {
        ipc_recv(nullptr, 0, nullptr);
        rt::exit(0);
    }
    check("a page shared copy-on-write with its child", start_one(addr(shared_page), DMA_TO_MEMORY),
          ERR_INVALID);
    ipc_send(static_cast<uint32_t>(child), 0, 0, 0);
    rt::wait(child);
    check("nothing was started", syscall_dma_finish(0), ERR_INVALID);
}

} // namespace

int main() {
    wait_for_the_server();
    check("mapping a page of its own", syscall_mem_alloc(0, PAGE_VA, PTE_DIRTY), 0);
    registers_refused();
    if (!holds_the_disk_right()) {
        check("starting a transfer into its own page", start_one(PAGE_VA, DMA_TO_MEMORY),
              ERR_NOT_PERMITTED);
        check("a disk write from its own page", start_one(PAGE_VA, 0), ERR_NOT_PERMITTED);
        check("finishing one", syscall_dma_finish(0), ERR_NOT_PERMITTED);
        return checks_verdict("attack_dma");
    }
    lists_refused();
    std::memset(reinterpret_cast<void *>(PAGE_VA), 'x', PAGE_SIZE);
    check("the superblock read by DMA into its own page", read_block(SUPERBLOCK_BLOCK, PAGE_VA), 0);
    check("the page holds it", holds_superblock(PAGE_VA), 1);
    return checks_verdict("attack_dma");
}
