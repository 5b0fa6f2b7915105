// Watches what becomes of the page of a transfer whose owner ended (exited,
// then ended by the watcher) while the engine was armed over it. In kernel
// mode, it reads which physical page the owner's was, takes pages until it
// holds that one, fills it, and then gives the drive the READ DMA command the
// owner never gave: an engine left armed would now write the disk's block
// into the watcher's page. The page must keep its bytes; and the watcher's
// own transfer then takes the command, which shows the drive was ready to
// write.
#include <cstring>

#include "abi/pte.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "tests/board/attacks/dma_common.h"
#include "tests/board/board_checks.h"

namespace {

using namespace dma_attack;

constexpr uint32_t TAKEN_VA = 0x30000000; // pages taken while looking for the owner's
constexpr uint32_t TAKEN_MAX = 4096;
constexpr uint32_t OWN_VA = 0x2f000000; // the watcher's own transfer
constexpr uint8_t WATCH_FILL = 'W';
constexpr uint32_t SETTLE_POLLS = 200000; // status reads after the command

// The owners (attack_dma_owner), in the order of their ids.
uint32_t owners(uint32_t (&ids)[2]) {
    uint32_t n = 0;
    const volatile Env *envs = reinterpret_cast<const volatile Env *>(USER_ENVS);
    for (uint32_t slot = 0; slot < NENV && n < 2; slot++) {
        if (envs[slot].status == ENV_STATUS_FREE) continue;
        EnvInfo info;
        if (syscall_get_env_info(envs[slot].id, addr(&info)) < 0) continue;
        if (std::strcmp(info.name, "attack_dma_owner") == 0) ids[n++] = envs[slot].id;
    }
    return n;
}

bool ended(uint32_t id) {
    const volatile Env &e = reinterpret_cast<const volatile Env *>(USER_ENVS)[envx(id)];
    return e.id != id || e.status == ENV_STATUS_FREE || e.status == ENV_STATUS_ZOMBIE;
}

// Takes pages until one of them is the physical page pa; its address, or 0.
uint32_t take_page(uint32_t pa, uint32_t *taken) {
    uint32_t me = static_cast<uint32_t>(syscall_getenvid());
    for (; *taken < TAKEN_MAX; (*taken)++) {
        uint32_t va = TAKEN_VA + *taken * PAGE_SIZE;
        if (syscall_mem_alloc(0, va, PTE_DIRTY) < 0) return 0;
        if (physical_page(me, va) == pa) {
            (*taken)++;
            return va;
        }
    }
    return 0;
}

void round(uint32_t owner, bool killed, uint32_t *taken) {
    rt::printf("attack_dma_watch: the owner %s with the engine armed over its page\n",
               killed ? "is ended by the watcher" : "exits");
    ipc_send(owner, START, 0, 0);
    check("the owner armed the engine", static_cast<int32_t>(ipc_recv(nullptr, 0, nullptr)),
          static_cast<int32_t>(STARTED));
    uint32_t pa = physical_page(owner, OWNER_VA);
    check("its page was found", pa != 0, 1);
    ipc_send(owner, killed ? WAIT : EXIT, 0, 0);
    if (killed) check("ending it", syscall_env_destroy(owner), 0);
    for (uint32_t i = 0; i < 1000 && !ended(owner); i++) syscall_yield();
    check("the owner has ended", ended(owner), 1);

    uint32_t va = take_page(pa, taken);
    check("the owner's page came to the watcher", va != 0, 1);
    if (va == 0) return;
    auto *page = reinterpret_cast<volatile uint8_t *>(va);
    for (uint32_t i = 0; i < PAGE_SIZE; i++) page[i] = WATCH_FILL;
    read_dma_command(SUPERBLOCK_BLOCK);
    for (uint32_t i = 0; i < SETTLE_POLLS; i++) read_reg(ATA_STATUS);
    uint32_t changed = 0;
    for (uint32_t i = 0; i < PAGE_SIZE; i++) changed += page[i] != WATCH_FILL;
    check("bytes the disk wrote into the page since", static_cast<int32_t>(changed), 0);

    // The command waits for an engine: the watcher's own takes it.
    std::memset(reinterpret_cast<void *>(OWN_VA), 0, PAGE_SIZE);
    alignas(4) uint32_t list[1] = {OWN_VA};
    check("the watcher's own transfer", syscall_dma_start(addr(list), 1, DMA_TO_MEMORY), 0);
    check("ends", finish(), 0);
    check("with the superblock the command read", holds_superblock(OWN_VA), 1);
}

} // namespace

int main() {
    uint32_t ids[2] = {};
    for (uint32_t i = 0; i < 1000 && owners(ids) < 2; i++) syscall_yield();
    check("two owners to watch", static_cast<int32_t>(owners(ids)), 2);
    check("a page for its own transfer", syscall_mem_alloc(0, OWN_VA, PTE_DIRTY), 0);
    uint32_t taken = 0;
    round(ids[0], false, &taken);
    round(ids[1], true, &taken);
    return checks_verdict("attack_dma_watch");
}
