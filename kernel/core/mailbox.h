// What an environment's next receive may find besides a sender: a notice
// that the server it asked ended, or its alarm; and the senders that found it
// not receiving, in the order they came, of whom the first still trying runs
// next when it comes to wait. All of it is kernel-private, per slot: the Env
// record every program maps keeps its layout.
#pragma once

#include <cstdint>

#include "abi/env.h"

// The timer's period, TIMER_TICK_US, is in abi/env.h: the board's timer is
// set from it (kernel/arch/malta/trap.cpp), alarms count in these ticks, and
// so does the time charged to each environment (EnvInfo.ticks).

// How many environments have something for their next receive. While none
// has, sys_ipc_recv pays one test of this word.
extern uint32_t mailbox_attention;

// Called by env_init: no alarm, nothing pending, no sender waiting, time 0.
void mailbox_init();

// sys_ipc_recv, while mailbox_attention is not 0, before e waits: true when
// a message was waiting for e (a notice, then an alarm), now in its mailbox,
// and the receive returns at once. Otherwise the first sender whose send
// found e not waiting, and which is still runnable and trying, goes to the
// front of the run queue, so that its next try finds e waiting.
bool mailbox_receive_pending(Env *e);

// The notice that the server e last sent to has ended is in e's mailbox,
// and e was not receiving: its next receive returns with it.
void mailbox_notice_pending(Env *e);

// sender's sys_ipc_try_send found receiver not waiting: the sender takes its
// turn behind the senders that came before it (a retry keeps its place; one
// promoted to run first but beaten to the receiver keeps the first place,
// once), and leaves any other queue.
void mailbox_send_refused(Env *sender, Env *receiver);

// The send and receive in one call of sender found the receiver not waiting
// (mailbox_send_refused has queued it): it waits for its turn in the kernel,
// not runnable, and is woken when the receiver next receives and it is the
// first of its senders (or when the receiver ends), to make the call again.
// False when it has no turn to wait for (it sent to itself).
bool mailbox_sender_sleeps(Env *sender, uint32_t receiver_id);
// e's parent set its status: a sender asleep is not woken by its turn.
void mailbox_env_held(Env *e);

// Whether a message from an environment has reached e since it started,
// alarms notwithstanding (they come from no environment).
bool mailbox_heard_from_env(const Env *e);

// e ends: its alarm, what waits for its receive and its place among the
// senders to another are dropped, and the senders waiting for it forget it.
void mailbox_env_ended(Env *e);

// e's alarm, ms milliseconds from now (0: none), in place of any it had, one
// not yet received included. Due at the first timer tick at least ms later.
[[nodiscard]] int32_t alarm_set(Env *e, uint32_t ms);
// The timer ticked: the alarms now due go off. An environment waiting in
// sys_ipc_recv wakes with the alarm's message; any other finds it at its next
// receive. Costs a test and one step per alarm due: alarms wait in a list
// ordered by the tick they are due at.
void alarm_tick();
// Whether an alarm is still to go off: with nothing runnable, the board
// waits for it rather than halting.
bool alarms_armed();

// Tests: the first way the kernel's records of alarms, pending messages and
// senders in turn disagree with each other or with the environments, or
// null: every list's links agree both ways and keep their order, only live
// environments are on them, and mailbox_attention counts what it says.
const char *mailbox_inconsistency();

// The ticks an alarm of ms milliseconds waits (ms <= ALARM_MS_MAX): whole
// ticks covering ms, and one more for the part of the current tick gone by.
constexpr uint32_t alarm_ticks(uint32_t ms) {
    constexpr uint32_t UNIT = 1000; // microseconds per millisecond
    constexpr auto gcd = [](uint32_t a, uint32_t b) {
        while (b) {
            uint32_t t = a % b;
            a = b;
            b = t;
        }
        return a;
    };
    // ms * UNIT / TIMER_TICK_US, rounded up, without overflowing 32 bits.
    constexpr uint32_t NUM = UNIT / gcd(UNIT, TIMER_TICK_US);
    constexpr uint32_t DEN = TIMER_TICK_US / gcd(UNIT, TIMER_TICK_US);
    return ms / DEN * NUM + (ms % DEN * NUM + DEN - 1) / DEN + 1;
}
static_assert(alarm_ticks(ALARM_MS_MAX) <= INT32_MAX, "due ticks compare by their difference");
static_assert(alarm_ticks(1) == 2 && alarm_ticks(5) == 5 && alarm_ticks(100) == 81);
