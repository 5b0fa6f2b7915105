// Alarms, messages waiting for a receive, and senders served in turn.
#include "kernel/core/mailbox.h"

#include <cstring>

#include "abi/errors.h"
#include "abi/pte.h"
#include "kernel/core/env.h"
#include "kernel/core/sched.h"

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

// Senders whose send found the receiver not waiting, per receiver, in the
// order they came: a queue linked by slot. A sender waits on one receiver.
uint16_t turn_first[NENV], turn_last[NENV]; // by receiver
uint16_t turn_next[NENV], turn_prev[NENV];  // by sender
uint16_t turn_at[NENV];                     // by sender: the receiver, or NONE
// By sender: promoted, yet beaten to the receiver, it may keep the first
// place once per turn (a sender that never takes its turn cannot hold it).
bool may_keep_first[NENV];
// By sender: it waits in the kernel for its turn (sys_ipc_send_recv) instead
// of trying again; its next try is the same call made again. A mark outlived
// by a send that went through is told apart by last_send_to.
bool asleep[NENV];

uint16_t slot(const Env *e) {
    return static_cast<uint16_t>(envx(e->id));
}

// Keeps mailbox_attention the count of slots with something for their receive.
void recount(uint16_t s) {
    bool wanted = pending[s] != 0 || turn_first[s] != NONE;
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

void turn_unlink(uint16_t s) {
    uint16_t r = turn_at[s];
    if (r == NONE) return;
    turn_at[s] = NONE;
    uint16_t next = turn_next[s], prev = turn_prev[s];
    (prev == NONE ? turn_first[r] : turn_next[prev]) = next;
    (next == NONE ? turn_last[r] : turn_prev[next]) = prev;
    recount(r);
}

void turn_append(uint16_t s, uint16_t r) {
    turn_at[s] = r;
    turn_next[s] = NONE;
    turn_prev[s] = turn_last[r];
    (turn_last[r] == NONE ? turn_first[r] : turn_next[turn_last[r]]) = s;
    turn_last[r] = s;
    recount(r);
}

void turn_prepend(uint16_t s, uint16_t r) {
    turn_at[s] = r;
    turn_prev[s] = NONE;
    turn_next[s] = turn_first[r];
    (turn_first[r] == NONE ? turn_last[r] : turn_prev[turn_first[r]]) = s;
    turn_first[r] = s;
    recount(r);
}

// Whether the sender in slot s waits in the kernel for receiver r: asleep,
// and its last send is the one r refused.
bool asleep_for(uint16_t s, const Env *receiver) {
    const Env *sender = &envs[s];
    return asleep[s] && sender->status == ENV_STATUS_NOT_RUNNABLE && !sender->ipc_receiving &&
           sender->last_send_to == (receiver->id | ENV_SEND_WAITING);
}

// The sender in slot s runs again, to make its call again: first, or last.
void wake(uint16_t s, bool first) {
    asleep[s] = false;
    Env *sender = &envs[s];
    sender->status = ENV_STATUS_RUNNABLE;
    if (first)
        env_queue_prepend(&env_sched_list, sender);
    else
        env_queue_append(&env_sched_list, sender);
}

// The first sender waiting for r that still tries goes to the front of the
// run queue and leaves r's queue (one asleep is woken there). On the way, senders that have sent
// since (their last send went through: no ENV_SEND_WAITING) are dropped, and so are those not
// runnable, which have given up (they wait for something else, or are held); their turn is lost,
// and a new try queues them again at the back.
void promote_next_sender(Env *receiver) {
    uint16_t r = slot(receiver);
    while (turn_first[r] != NONE) {
        uint16_t s = turn_first[r];
        Env *sender = &envs[s];
        turn_unlink(s);
        if (sender->last_send_to != (receiver->id | ENV_SEND_WAITING)) continue;
        if (asleep_for(s, receiver)) {
            wake(s, true);
            return;
        }
        if (sender->status != ENV_STATUS_RUNNABLE) {
            sender->last_send_to = 0; // it waits for no answer from r
            continue;
        }
        env_queue_unlink(&env_sched_list, sender);
        env_queue_prepend(&env_sched_list, sender);
        return;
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
    memset(turn_first, 0xff, sizeof turn_first);
    memset(turn_last, 0xff, sizeof turn_last);
    memset(turn_at, 0xff, sizeof turn_at);
    memset(asleep, 0, sizeof asleep);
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
    promote_next_sender(e);
    return false;
}

void mailbox_notice_pending(Env *e) {
    uint16_t s = slot(e);
    pending[s] |= PENDING_NOTICE;
    recount(s);
}

void mailbox_send_refused(Env *sender, Env *receiver) {
    if (sender == receiver) return; // it cannot wait for itself
    uint16_t s = slot(sender), r = slot(receiver);
    asleep[s] = false;
    uint32_t waiting = receiver->id | ENV_SEND_WAITING;
    bool trying_again = sender->last_send_to == waiting;
    sender->last_send_to = waiting;
    if (trying_again && turn_at[s] == r) return; // keeps its place
    turn_unlink(s);
    // Promoted, yet another message reached the receiver first: still first,
    // once; a new turn otherwise.
    if (trying_again && may_keep_first[s]) {
        may_keep_first[s] = false;
        turn_prepend(s, r);
    } else {
        may_keep_first[s] = true;
        turn_append(s, r);
    }
}

bool mailbox_sender_sleeps(Env *sender, uint32_t receiver_id) {
    uint16_t s = slot(sender);
    // Queued just now by that receiver's refusal (not by an earlier one: a
    // send to itself queues nothing).
    if (sender->last_send_to != (receiver_id | ENV_SEND_WAITING) || turn_at[s] != envx(receiver_id))
        return false;
    asleep[s] = true;
    if (sender->status == ENV_STATUS_RUNNABLE) env_queue_unlink(&env_sched_list, sender);
    sender->status = ENV_STATUS_NOT_RUNNABLE;
    return true;
}

void mailbox_env_held(Env *e) {
    asleep[slot(e)] = false;
}

bool mailbox_heard_from_env(const Env *e) {
    return e->ipc_from != 0 || heard[slot(e)];
}

void mailbox_env_ended(Env *e) {
    sched_env_ended(e); // not to be run as the receiver of a send any more
    uint16_t s = slot(e);
    alarm_unlink(s);
    pending[s] = 0;
    heard[s] = false;
    turn_unlink(s);
    asleep[s] = false;
    while (turn_first[s] != NONE) {
        uint16_t t = turn_first[s];
        Env *sender = &envs[t];
        bool sleeping = asleep_for(t, e);
        turn_unlink(t);
        // Refused, it waits for no answer: the notice of a server that ends
        // is not for it. One asleep makes its call again, to be told.
        sender->last_send_to = 0;
        if (sleeping) wake(t, false);
    }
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

namespace {

bool live(uint16_t s) {
    uint32_t status = envs[s].status;
    return status == ENV_STATUS_RUNNABLE || status == ENV_STATUS_NOT_RUNNABLE;
}

const char *alarm_list_inconsistency() {
    uint32_t on_list = 0;
    uint16_t prev = NONE;
    for (uint16_t s = alarm_first; s != NONE; prev = s, s = alarm_next[s]) {
        if (++on_list > NENV || !armed[s] || alarm_prev[s] != prev) return "alarm list links";
        if (!live(s)) return "an alarm of an environment that is not live";
        if (prev != NONE && before(due[s], due[prev])) return "alarms out of order";
    }
    if (alarm_last != prev) return "alarm list tail";
    uint32_t armed_count = 0;
    for (uint32_t s = 0; s < NENV; s++) armed_count += armed[s];
    return armed_count == on_list ? nullptr : "an alarm armed but not listed";
}

const char *turn_inconsistency() {
    uint32_t linked = 0, attention = 0;
    for (uint16_t r = 0; r < NENV; r++) {
        uint16_t prev = NONE;
        for (uint16_t s = turn_first[r]; s != NONE; prev = s, s = turn_next[s]) {
            if (++linked > NENV || turn_at[s] != r || turn_prev[s] != prev)
                return "turn queue links";
            if (!live(s) || !live(r)) return "a turn of an environment that is not live";
        }
        if (turn_last[r] != prev) return "turn queue tail";
        if (pending[r] != 0 && !live(r)) return "pending for an environment that is not live";
        bool wanted = pending[r] != 0 || turn_first[r] != NONE;
        if (counted[r] != wanted) return "a slot counted wrongly for attention";
        attention += wanted;
    }
    uint32_t waiting = 0;
    for (uint32_t s = 0; s < NENV; s++) waiting += turn_at[s] != NONE;
    if (waiting != linked) return "a sender waiting on no queue";
    return attention == mailbox_attention ? nullptr : "mailbox_attention";
}

} // namespace

const char *mailbox_inconsistency() {
    if (const char *why = alarm_list_inconsistency()) return why;
    return turn_inconsistency();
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
