// The owner of a transfer that ends before the transfer does: told by its
// watcher (attack_dma_watch), it arms the engine over a page of its own,
// without giving the drive the command, and then exits, or waits to be
// ended. The kernel must stop the engine before the page is free for anyone.
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "tests/board/attacks/dma_common.h"

using namespace dma_attack;

int main() {
    uint32_t watcher = 0;
    if (ipc_recv(&watcher, 0, nullptr) != START) return 1;
    if (syscall_mem_alloc(0, OWNER_VA, PTE_DIRTY) < 0) return 1;
    auto *page = reinterpret_cast<volatile uint8_t *>(OWNER_VA);
    for (uint32_t i = 0; i < PAGE_SIZE; i++) page[i] = OWNER_FILL;
    alignas(4) uint32_t list[1] = {OWNER_VA};
    int32_t r = syscall_dma_start(addr(list), 1, DMA_TO_MEMORY);
    ipc_send(watcher, r == 0 ? STARTED : static_cast<uint32_t>(r), 0, 0);
    if (ipc_recv(nullptr, 0, nullptr) == EXIT) rt::exit(0);
    for (;;) syscall_yield();
}
