#include "fs/answers.h"

#include "abi/env.h"
#include "abi/errors.h"
#include "fs/block_cache.h"
#include "fs/fs.h"
#include "fs/hot.h"
#include "fs/open_files.h"
#include "fs/platform.h"
#include "lib/depotreq.h"

namespace {

struct Parked {
    uint32_t client; // 0: the entry is free
    uint32_t type;
    Reply reply;
    FileRequest map; // a map's fields: it is handled again when sent
    uint32_t age_ms;
    uint32_t order; // when it was parked: the lowest is the oldest
};

Parked parked[PARKED_MAX];
// Read for every request: kept with the other hot data (fs/hot.h).
FS_HOT_DATA uint32_t parked_count;
uint32_t parked_order;
FS_HOT_DATA uint32_t alarm_ms; // the period of the alarm asked for and not yet come (0: none)
FS_HOT_DATA bool changes_seen; // blocks were dirty after the last request
uint32_t changes_ms;           // time counted since then: never less than what passed

// The answer kept for the next receive (answers_defer): a client that waits
// for it, and what parking it would need should it stop waiting meanwhile.
struct Kept {
    uint32_t client; // 0: none
    uint32_t type;
    Reply reply;
    FileRequest map;
    bool has_map;
};
FS_HOT_DATA bool deferring;
FS_HOT_DATA Kept kept;
Kept in_flight; // the one answers_kept handed out

// What a parked answer says by the time it goes. A map's page is the cache's
// page of a block: that block may have been evicted, freed or given to
// another file meanwhile, so the map is handled again. An open's descriptor
// page may have been taken back for another open (its slot looked unheld):
// then the open failed, as it would have with the table full.
[[gnu::cold]] Reply fresh(const Parked &p) {
    if (p.type == DEPOTREQ_MAP && p.reply.value == 0) {
        return server_handle(p.client, DEPOTREQ_MAP, reinterpret_cast<const uint8_t *>(&p.map));
    }
    if (p.type == DEPOTREQ_OPEN && p.reply.value >= 0 &&
        !open_file_opened_by(static_cast<uint32_t>(p.reply.value), p.client)) {
        return Reply{ERR_TOO_MANY_OPEN, nullptr, 0};
    }
    return p.reply;
}

// An answer that will never go: an open's file is closed, nobody holding it.
[[gnu::cold]] void drop(Parked &p) {
    if (p.type == DEPOTREQ_OPEN && p.reply.value >= 0) {
        open_file_abandon(static_cast<uint32_t>(p.reply.value), p.client);
    }
    p.client = 0;
    parked_count--;
}

[[gnu::cold]] void park(uint32_t client, uint32_t type, const uint8_t *request,
                        const Reply &reply) {
    Parked *slot = nullptr;
    Parked *oldest = &parked[0];
    for (Parked &p : parked) {
        if (p.client == client) { // it sent again without taking the last one
            drop(p);
            slot = &p;
            break;
        }
        if (p.client == 0 && slot == nullptr) slot = &p;
        if (p.order - parked_order < oldest->order - parked_order) oldest = &p;
    }
    if (slot == nullptr) {
        drop(*oldest);
        slot = oldest;
    }
    *slot = Parked{client, type, reply, {}, 0, parked_order++};
    if (type == DEPOTREQ_MAP && request != nullptr) {
        __builtin_memcpy(&slot->map, request, sizeof slot->map); // each field read once
    }
    parked_count++;
}

// The kept answer goes now, before anything can change the page it names
// (the cache's work for a parked map): the client still waits for it, as
// nothing has run since it was kept.
void send_kept() {
    if (kept.client == 0) return;
    client_send(kept.client, kept.reply.value, kept.reply.page, kept.reply.perm);
    kept.client = 0;
}

// A client not yet receiving: a few yields while it runs, else parked. Out of
// line, so that an answer taken at once needs none of its registers.
[[gnu::cold, gnu::noinline]] void answer_later(uint32_t client, uint32_t type,
                                               const uint8_t *request, const Reply &reply) {
    for (uint32_t i = 0; i < ANSWER_YIELDS && client_state(client) == CLIENT_RUNNABLE; i++) {
        server_yield();
        if (client_send(client, reply.value, reply.page, reply.perm) != ERR_NOT_RECEIVING) return;
    }
    park(client, type, request, reply);
}

[[gnu::hot]] void answer(uint32_t client, uint32_t type, const uint8_t *request,
                         const Reply &reply) {
    if (deferring && kept.client == 0 && client_state(client) == CLIENT_WAITING) {
        kept.client = client;
        kept.type = type;
        kept.reply = reply;
        kept.has_map = type == DEPOTREQ_MAP && request != nullptr;
        if (kept.has_map) __builtin_memcpy(&kept.map, request, sizeof kept.map);
        return;
    }
    send_kept();
    if (client_send(client, reply.value, reply.page, reply.perm) != ERR_NOT_RECEIVING) return;
    answer_later(client, type, request, reply);
}

// One alarm for everything: an alarm already asked for comes within its
// period, so it is replaced only by a shorter one, and then its whole period
// is counted as passed (more than passed: changes go sooner, never later).
[[gnu::hot]] void arm() {
    uint32_t want = 0;
    if (parked_count > 0) {
        want = ANSWER_RETRY_MS;
    } else if (changes_seen) {
        want = changes_ms < COMMIT_DELAY_MS ? COMMIT_DELAY_MS - changes_ms : 1;
    }
    if (want == 0 || (alarm_ms != 0 && alarm_ms <= want)) return;
    if (alarm_ms != 0 && changes_seen) changes_ms += alarm_ms;
    alarm_ms = want;
    server_alarm(want);
}

[[gnu::hot]] void note_changes() {
    if (cache_dirty_count() == 0) {
        changes_seen = false;
    } else if (!changes_seen) {
        changes_seen = true;
        changes_ms = 0;
    }
}

[[gnu::cold, gnu::noinline]] void alarm_came() {
    uint32_t ms = alarm_ms;
    alarm_ms = 0;
    for (Parked &p : parked) {
        if (p.client != 0 && (p.age_ms += ms) >= ANSWER_PARK_MS) drop(p);
    }
    if (changes_seen && (changes_ms += ms) >= COMMIT_DELAY_MS) {
        // A failure leaves the blocks dirty: the next alarm tries again.
        fs_sync();
    }
    note_changes();
    answers_retry();
}

} // namespace

void answers_defer(bool on) {
    deferring = on;
}

bool answers_kept(uint32_t *client, Reply *reply) {
    if (kept.client == 0) return false;
    in_flight = kept;
    kept.client = 0;
    *client = in_flight.client;
    *reply = in_flight.reply;
    return true;
}

void answers_kept_refused() {
    const auto *request =
        in_flight.has_map ? reinterpret_cast<const uint8_t *>(&in_flight.map) : nullptr;
    answer_later(in_flight.client, in_flight.type, request, in_flight.reply);
    arm();
}

void answers_reset() {
    kept.client = 0;
    for (Parked &p : parked) p.client = 0;
    parked_count = 0;
    alarm_ms = 0;
    changes_seen = false;
    changes_ms = 0;
}

[[gnu::hot]] void answers_retry() {
    if (parked_count == 0) return;
    send_kept();
    for (Parked &p : parked) {
        if (p.client == 0) continue;
        ClientState s = client_state(p.client);
        if (s == CLIENT_GONE) {
            drop(p);
        } else if (s == CLIENT_WAITING) {
            Reply r = fresh(p);
            uint32_t client = p.client;
            p.client = 0;
            parked_count--;
            client_send(client, r.value, r.page, r.perm);
        }
    }
}

uint32_t answers_parked() {
    return parked_count;
}

[[gnu::hot]] void server_message(uint32_t from, uint32_t value, const uint8_t *page) {
    if (from == 0) {
        // Only the kernel sends from 0 (no environment has that id), and the
        // only thing it sends the server so is the alarm, without a page.
        // Anything else is ignored: there is nobody to answer.
        if (value == IPC_VALUE_ALARM && page == nullptr) alarm_came();
    } else {
        answer(from, value, page, server_handle(from, value, page));
        note_changes();
    }
    arm();
}
