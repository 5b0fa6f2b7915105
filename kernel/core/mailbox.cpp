// Alarms, and messages waiting for a receive.
#include "kernel/core/mailbox.h"

#include <cstring>

#include "abi/errors.h"
#include "abi/pte.h"
#include "kernel/core/env.h"

uint32_t mailbox_attention;

namespace {

constexpr uint16_t NONE = 0xffff; // no slot
static_assert(NENV <= NONE);

constexpr uint8_t PENDING_NOTICE = 0x1; // the notice is in the mailbox already
constexpr uint8_t PENDING_ALARM = 0x2;  // the alarm went off while it did not receive

// Per slot: what waits for its next receive, and whether mailbox_attention counts it.
uint8_t pending[NENV];
bool counted[NENV];
// Per slot: a message from an environment reached it before an alarm's
// ipc_from 0 took the place of the sender's id.
bool heard[NENV];

// Alarms armed, in the order they are due, linked by slot.
uint32_t now; // timer ticks since boot; wraps, compared by difference
bool armed[NENV];
uint32_t due[NENV];
uint16_t alarm_next[NENV], alarm_prev[NENV];
uint16_t alarm_first, alarm_last;

uint16_t slot(const Env *e) {
    return static_cast<uint16_t>(envx(e->id));
}

// Keeps mailbox_attention the count of slots with something for their receive.
void recount(uint16_t s) {
    bool wanted = pending[s] != 0;
    if (wanted == counted[s]) return;
    counted[s] = wanted;
    if (wanted)
        mailbox_attention++;
    else
        mailbox_attention--;
}

// Whether the tick a is before b, in the wrapping count of ticks.
bool before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

void alarm_unlink(uint16_t s) {
    if (!armed[s]) return;
    armed[s] = false;
    uint16_t next = alarm_next[s], prev = alarm_prev[s];
    (prev == NONE ? alarm_first : alarm_next[prev]) = next;
    (next == NONE ? alarm_last : alarm_prev[next]) = prev;
}

// After the last alarm due no later: most alarms are set for the same span,
// and go in at the end.
void alarm_insert(uint16_t s, uint32_t at) {
    uint16_t prev = alarm_last;
    while (prev != NONE && before(at, due[prev])) prev = alarm_prev[prev];
    uint16_t next = prev == NONE ? alarm_first : alarm_next[prev];
    armed[s] = true;
    due[s] = at;
    alarm_prev[s] = prev;
    alarm_next[s] = next;
    (prev == NONE ? alarm_first : alarm_next[prev]) = s;
    (next == NONE ? alarm_last : alarm_prev[next]) = s;
}

void put_alarm_message(Env *e) {
    if (e->ipc_from != 0) heard[slot(e)] = true;
    e->ipc_perm = PTE_VALID;
    e->ipc_value = IPC_VALUE_ALARM;
    e->ipc_from = 0;
    e->flags &= ~ENV_FLAG_IPC_PAGE;
}

void alarm_go_off(uint16_t s) {
    Env *e = &envs[s];
    if (!e->ipc_receiving) {
        // Its mailbox may hold a message it has not read yet: the alarm
        // waits for its next receive.
        pending[s] |= PENDING_ALARM;
        recount(s);
        return;
    }
    put_alarm_message(e);
    e->ipc_receiving = 0;
    if (e->status != ENV_STATUS_RUNNABLE) {
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
    }
}

} // namespace

void mailbox_init() {
    mailbox_attention = 0;
    now = 0;
    alarm_first = alarm_last = NONE;
    memset(pending, 0, sizeof pending);
    memset(counted, 0, sizeof counted);
    memset(armed, 0, sizeof armed);
    memset(heard, 0, sizeof heard);
}

bool mailbox_receive_pending(Env *e) {
    uint16_t s = slot(e);
    if (!counted[s]) return false; // something waits for another's receive
    if (pending[s] & PENDING_NOTICE) {
        pending[s] &= static_cast<uint8_t>(~PENDING_NOTICE);
        recount(s);
        return true;
    }
    if (pending[s] & PENDING_ALARM) {
        pending[s] &= static_cast<uint8_t>(~PENDING_ALARM);
        recount(s);
        put_alarm_message(e);
        return true;
    }
    return false;
}

void mailbox_notice_pending(Env *e) {
    uint16_t s = slot(e);
    pending[s] |= PENDING_NOTICE;
    recount(s);
}

bool mailbox_heard_from_env(const Env *e) {
    return e->ipc_from != 0 || heard[slot(e)];
}

void mailbox_env_ended(Env *e) {
    uint16_t s = slot(e);
    alarm_unlink(s);
    pending[s] = 0;
    heard[s] = false;
    recount(s);
}

int32_t alarm_set(Env *e, uint32_t ms) {
    if (ms > ALARM_MS_MAX) return ERR_INVALID;
    uint16_t s = slot(e);
    alarm_unlink(s);
    if (pending[s] & PENDING_ALARM) {
        pending[s] &= static_cast<uint8_t>(~PENDING_ALARM);
        recount(s);
    }
    if (ms != 0) alarm_insert(s, now + alarm_ticks(ms));
    return 0;
}

bool alarms_armed() {
    return alarm_first != NONE;
}

void alarm_tick() {
    now++;
    while (alarm_first != NONE && !before(now, due[alarm_first])) {
        uint16_t s = alarm_first;
        alarm_unlink(s);
        alarm_go_off(s);
    }
}
