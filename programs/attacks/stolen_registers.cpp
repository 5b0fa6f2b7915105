// Attack: read the saved registers of other environments in the records that
// every address space sees at USER_ENVS, while register_keeper spins with a
// secret in its registers (and the file server and systest run too). Every
// trap_frame field must read as zeros: the kernel keeps the frames apart.
#include <cstdint>

#include "abi/env.h"
#include "lib/runtime/io.h"
#include "lib/trapstubs.h"
#include "programs/attacks/secret.h"
#include "programs/board_checks.h"

namespace {

constexpr int32_t ROUNDS = 200; // a yield each: the others run and are switched out

const volatile Env *records() {
    return reinterpret_cast<const volatile Env *>(USER_ENVS);
}

} // namespace

int main() {
    auto self = static_cast<uint32_t>(syscall_getenvid());
    uint32_t frames_read = 0;
    uint32_t words_shown = 0;
    uint32_t secrets_found = 0;
    for (int32_t round = 0; round < ROUNDS; round++) {
        syscall_yield();
        for (uint32_t slot = 0; slot < NENV; slot++) {
            const volatile Env &e = records()[slot];
            if (e.status == ENV_STATUS_FREE || e.id == self) continue;
            frames_read++;
            const auto *words = reinterpret_cast<const volatile uint32_t *>(&e.trap_frame);
            for (uint32_t i = 0; i < sizeof(TrapFrame) / sizeof(uint32_t); i++) {
                if (words[i] != 0) words_shown++;
                if (words[i] == KEPT_SECRET) secrets_found++;
            }
        }
    }
    rt::printf("attack_stolen_registers: %u frames read, %u nonzero words, %u secrets\n",
               frames_read, words_shown, secrets_found);
    check("others' frames were there to read", frames_read >= ROUNDS, 1);
    check("nonzero words in others' saved registers", static_cast<int32_t>(words_shown), 0);
    check("the register keeper's secret found", static_cast<int32_t>(secrets_found), 0);
    return checks_verdict("attack_stolen_registers");
}
