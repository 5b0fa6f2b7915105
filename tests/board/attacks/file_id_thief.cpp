// A thief of file ids, beside file_id_victim. It finds the victim waiting with
// a file server's reply in its mailbox (the file id of its open), which the
// environment table shows to all, and uses it:
// - stolen (attack_stolen_file_id): maps the file to write it, marks the block
//   written, resizes it, names itself a holder, closes it;
// - guessed (attack_guessed_file_id): tries GUESSES other ids of the same
//   open-file slot, as one would without the leak, and the real one.
// A file id works only for its holders, so each must be refused with
// ERR_BAD_FILE_ID. A request that is served anyway is taken as far as it
// goes (the block overwritten), so the victim sees the damage. Then it wakes
// the victim, which checks its file.
#include <cstdint>
#include <cstring>

#include "abi/env.h"
#include "abi/errors.h"
#include "abi/file_protocol.h"
#include "lib/depotreq.h"
#include "lib/runtime/io.h"
#include "lib/runtime/ipc.h"
#include "lib/trapstubs.h"
#include "tests/board/board_checks.h"

namespace {

#ifndef GUESS_FILE_ID
#define GUESS_FILE_ID 0
#endif
constexpr bool GUESSING = GUESS_FILE_ID;
constexpr const char *NAME = GUESSING ? "attack_guessed_file_id" : "attack_stolen_file_id";

constexpr uint32_t MAP_VA = 0x20000000;
constexpr uint32_t GUESSES = 20000;
constexpr uint32_t SEARCH_YIELDS = 100000;
// A client waiting for the server's answer to a request holds the reply
// before it for a moment only: the victim is the one that keeps it.
constexpr uint32_t STEADY_YIELDS = 50;

const volatile Env &env(uint32_t slot) {
    return reinterpret_cast<const volatile Env *>(USER_ENVS)[slot];
}

// An environment waiting for a message whose last one came from the file
// server, with a reply that could be a file id: its id and that reply.
uint32_t waiting_with_reply(uint32_t *reply) {
    uint32_t self = static_cast<uint32_t>(syscall_getenvid());
    uint32_t server = env(FILE_SERVER_ENV_SLOT).id;
    for (uint32_t slot = 0; slot < NENV; slot++) {
        const volatile Env &e = env(slot);
        if (e.status != ENV_STATUS_NOT_RUNNABLE || e.id == self || e.id == server) continue;
        if (e.ipc_receiving == 1 && e.ipc_from == server && static_cast<int32_t>(e.ipc_value) > 0) {
            *reply = e.ipc_value;
            return e.id;
        }
    }
    return 0;
}

// The victim: one that keeps waiting with the same reply. 0 when none shows.
uint32_t find_victim(uint32_t *file_id) {
    uint32_t candidate = 0, steady = 0;
    for (uint32_t tries = 0; tries < SEARCH_YIELDS; tries++) {
        uint32_t reply = 0;
        uint32_t id = waiting_with_reply(&reply);
        steady = id != 0 && id == candidate && reply == *file_id ? steady + 1 : 0;
        candidate = id, *file_id = reply;
        if (steady == STEADY_YIELDS) return candidate;
        syscall_yield();
    }
    return 0;
}

// What a served map lets a thief do: write the block and have it kept.
void vandalize(uint32_t id) {
    memset(reinterpret_cast<void *>(MAP_VA), 'X', 64);
    depotreq_dirty(id, 0);
    depotreq_close(id);
}

void steal(uint32_t id) {
    int32_t r = depotreq_map(id, 0, MAP_VA);
    check("map the victim's file with its stolen id", r, ERR_BAD_FILE_ID);
    if (r == 0) vandalize(id);
    check("mark its block written", depotreq_dirty(id, 0), ERR_BAD_FILE_ID);
    check("resize it", depotreq_set_size(id, 1), ERR_BAD_FILE_ID);
    check("name itself a holder", depotreq_share(id, static_cast<uint32_t>(syscall_getenvid())),
          ERR_BAD_FILE_ID);
    check("map it after that", depotreq_map(id, 0, MAP_VA), ERR_BAD_FILE_ID);
    check("close it", depotreq_close(id), ERR_BAD_FILE_ID);
}

void guess(uint32_t real) {
    uint32_t slot = real % 256; // the slot of the open-file table in the low bits
    uint32_t x = real * 2654435761u + 12345u;
    uint32_t served = 0;
    for (uint32_t i = 0; i <= GUESSES; i++) {
        x = x * 1103515245u + 12345u;
        uint32_t id = i == GUESSES ? real : ((x >> 1) & 0x7fffff00u) | slot;
        int32_t r = depotreq_map(id, 0, MAP_VA);
        if (r == 0) {
            served++;
            vandalize(id);
        }
    }
    rt::printf("attack_guessed_file_id: %u guesses of slot %u, then the real id: %u served\n",
               GUESSES, slot, served);
    check("every guessed id and the real one refused", static_cast<int32_t>(served), 0);
}

} // namespace

int main() {
    uint32_t id = 0;
    uint32_t victim = find_victim(&id);
    check("the victim's file id shows in its mailbox", victim != 0, 1);
    if (victim == 0) return checks_verdict(NAME);
    if (GUESSING) {
        guess(id);
    } else {
        steal(id);
    }
    ipc_send(victim, 0, 0, 0);
    return checks_verdict(NAME);
}
