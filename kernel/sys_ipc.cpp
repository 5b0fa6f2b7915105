// Messages between environments: one word, optionally one page, through a
// one-slot mailbox in the receiver's Env. A sender never blocks.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "abi/trapframe.h"
#include "kernel/arch/arch.h"
#include "kernel/core/env.h"
#include "kernel/core/mailbox.h"
#include "kernel/core/pmap.h"
#include "kernel/core/sched.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"
#include "kernel/user_perm.h"

namespace {

// The page part of a send, after the value was delivered: the value stays
// delivered whatever happens to the page. Apart, so that a send without a
// page pays nothing for it. Sending a copy-on-write page of one's own as
// writable shares one's own copy: the sender gets it first, as its next store
// would; pages sent are mostly not copy-on-write, and take one lookup.
[[gnu::noinline]] int32_t send_page(Env *e, uint32_t srcva, Pte page_perm) {
    Pte *src_pte;
    Page *pp = page_lookup(curenv->page_dir, srcva, &src_pte);
    if (pp && (page_perm & PTE_DIRTY) && (*src_pte & (PTE_COW | PTE_DIRTY)) == PTE_COW) {
        if (int32_t r = break_copy_on_write(srcva); r < 0) return r;
        pp = page_lookup(curenv->page_dir, srcva, &src_pte);
    }
    if (!pp) return ERR_INVALID;
    if (upgrades_access(*src_pte, page_perm)) return ERR_INVALID;
    // A receiver that asked for no page gets none.
    if (e->ipc_dstva == 0) return 0;
    if (int32_t r = page_insert(e->page_dir, e->asid, pp, e->ipc_dstva, page_perm); r < 0) return r;
    e->flags |= ENV_FLAG_IPC_PAGE;
    return 0;
}

// The receiver is not waiting: the sender gets its turn among those that
// tried before it (mailbox.h). Apart, so that a send that goes through pays
// nothing for it; a send that goes through clears ENV_SEND_WAITING.
[[gnu::noinline]] int32_t refused(Env *e) {
    mailbox_send_refused(curenv, e);
    return ERR_NOT_RECEIVING;
}

} // namespace

int32_t sys_ipc_try_send(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm) {
    if (srcva != 0 && !in_user_range(srcva)) return ERR_INVALID;
    Env *e;
    // Any live environment may be sent to, not only those the caller may act on.
    if (int32_t r = envid2env(envid, &e, 0); r < 0) return r;
    if (!e->ipc_receiving) [[unlikely]]
        return refused(e);

    // Should the receiver be the restartable server and end before it
    // answers, the kernel tells the sender (env_set_restartable).
    uint32_t sender = curenv->id;
    curenv->last_send_to = envid; // 0, sending to itself, names no server
    Pte page_perm = user_perm(perm);
    e->ipc_perm = page_perm | PTE_VALID;
    e->ipc_value = value;
    e->ipc_from = sender;
    e->ipc_receiving = 0;
    e->flags &= ~ENV_FLAG_IPC_PAGE; // until the page is mapped
    // A waiting receiver is off the queue, unless someone made it runnable meanwhile.
    if (e->status != ENV_STATUS_RUNNABLE) {
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
    }
    // It runs next if the sender now waits for its answer (sched.h).
    sched_woken_by_send(curenv, e);
    if (srcva == 0) return 0;

    return send_page(e, srcva, page_perm);
}

int32_t sys_ipc_recv(uint32_t dstva) {
    if (dstva != 0 && !in_user_range(dstva)) return ERR_INVALID;
    // Something waits for some environment's receive: a notice that the
    // server it asked ended, an alarm, senders in turn (mailbox.h).
    bool turns = mailbox_attention != 0;
    if (turns) [[unlikely]] {
        if (mailbox_receive_pending(curenv)) return 0;
    }
    curenv->ipc_dstva = dstva;
    curenv->ipc_receiving = 1;
    if (curenv->status == ENV_STATUS_RUNNABLE) env_queue_unlink(&env_sched_list, curenv);
    curenv->status = ENV_STATUS_NOT_RUNNABLE;
    // What the receiver sees as this call's result once a message wakes it.
    arch_trap_frame()->regs[REG_V0] = 0;
    // A sender in turn may have just been put first: it runs next, before
    // the one this receiver's last send woke.
    if (turns) [[unlikely]]
        schedule(1);
    sched_wait_for_message();
}

int32_t sys_ipc_send_recv(uint32_t envid, uint32_t value, uint32_t srcva, uint32_t perm,
                          uint32_t dstva) {
    // Both addresses first: a receive that would fail must not follow a
    // message already delivered.
    if (dstva != 0 && !in_user_range(dstva)) return ERR_INVALID;
    int32_t r = sys_ipc_try_send(envid, value, srcva, perm);
    if (r == ERR_NOT_RECEIVING && (perm & IPC_WAIT_TURN) && mailbox_sender_sleeps(curenv, envid)) {
        // Its turn comes when the receiver next receives: then the same call
        // is made again (the pc back on the trap, every register as it was).
        arch_trap_frame()->cp0_epc -= 4;
        schedule(1);
    }
    if (r < 0) return r;
    return sys_ipc_recv(dstva);
}

int32_t sys_set_alarm(uint32_t milliseconds) {
    return alarm_set(curenv, milliseconds);
}
