// How the server answers, and what it does with time. An answer goes out at
// once when its client waits; when the client is runnable (most likely it was
// preempted between its send and its receive) after a few yields at most;
// else it is parked, one per client, and sent when the client comes to wait.
// So no client, deaf or slow, holds up the requests of others.
//
// Time is the alarm's (platform.h): while answers are parked the server asks
// for one every ANSWER_RETRY_MS; while changes are not yet committed, one that
// commits them COMMIT_DELAY_MS after they were first seen at the latest.
#pragma once

#include <cstdint>

#include "abi/env.h"
#include "fs/handlers.h"

constexpr uint32_t ANSWER_YIELDS = 3;     // for a client that is runnable, then parked
constexpr uint32_t PARKED_MAX = 64;       // parked answers; when full the oldest goes
constexpr uint32_t ANSWER_PARK_MS = 2000; // a parked answer not taken by then is dropped
constexpr uint32_t ANSWER_RETRY_MS = 10;  // the alarm's period while answers are parked
constexpr uint32_t COMMIT_DELAY_MS = 500; // changes are committed within this
static_assert(COMMIT_DELAY_MS + ANSWER_RETRY_MS < 1000); // the bound ARCHITECTURE.md states
static_assert(ANSWER_PARK_MS <= ALARM_MS_MAX);

// Forgets every parked answer and every alarm (the server's start, tests).
void answers_reset();
// On the board the answer to a client that already waits for it goes with
// the server's next receive, in one system call (fs/serve.cpp): answers kept
// so are taken by answers_kept. Off (the tests' platform), every answer is
// sent at once.
void answers_defer(bool on);
// The answer kept for the next receive: true with its client and reply, which
// are then the caller's to send along with its receive; answers_kept_refused
// if the client no longer waited (something else sent to it meanwhile), which
// answers it as any answer not taken at once.
bool answers_kept(uint32_t *client, Reply *reply);
void answers_kept_refused();
// One message received: `from` the sender (0: the kernel), `value` its type
// or the alarm, `page` its page or null. Handles it, answers, keeps time.
void server_message(uint32_t from, uint32_t value, const uint8_t *page);
// Before each receive: the parked answers whose client now waits are sent,
// those of clients that ended are dropped.
void answers_retry();
// How many answers are parked (tests, the board's figures).
uint32_t answers_parked();
