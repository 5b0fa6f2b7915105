// Attack: read the saved registers of other environments in the records that
// every address space sees at USER_ENVS, while register_keeper spins with a
// secret in its registers (and the file server and systest run too). Every
// trap_frame field must read as zeros: the kernel keeps the frames apart.
// And k0, which no frame restores, read the moment a switch back resumes
// this program: zero, or what a TLB refill of this program's own just put
// there, never another environment's page-table entry.
#include <cstdint>

#include "abi/env.h"
#include "abi/syscalls.h"
#include "lib/runtime/io.h"
#include "lib/runtime/malta/page_tables.h"
#include "lib/trapstubs.h"
#include "tests/board/attacks/secret.h"
#include "tests/board/board_checks.h"

namespace {

constexpr int32_t ROUNDS = 200; // a yield each: the others run and are switched out

const volatile Env *records() {
    return reinterpret_cast<const volatile Env *>(USER_ENVS);
}

struct Resumed {
    uint32_t k0; // k0 at the first instruction after the yield
    uint32_t pc; // that instruction's address
};

// A yield, and k0 read by the very next instruction.
Resumed yield_and_read_k0() {
    register uint32_t number asm("$4") = SYS_YIELD;
    Resumed r;
    asm volatile("syscall\n1:\tmove %0, $26\n\tla %1, 1b"
                 : "=&r"(r.k0), "=&r"(r.pc)
                 : "r"(number)
                 : "$2", "memory");
    return r;
}

// What the TLB refill leaves in k0 when it loads the pair of pages holding
// pc for this program: the odd page's entry, as EntryLo.
uint32_t own_refill_k0(uint32_t pc) {
    constexpr uint32_t PAIR = 2 * PAGE_SIZE;
    return page_entry((pc & ~(PAIR - 1)) + PAGE_SIZE) >> 6;
}

} // namespace

int main() {
    auto self = static_cast<uint32_t>(syscall_getenvid());
    uint32_t frames_read = 0;
    uint32_t words_shown = 0;
    uint32_t secrets_found = 0;
    uint32_t foreign_k0 = 0;
    for (int32_t round = 0; round < ROUNDS; round++) {
        Resumed r = yield_and_read_k0();
        if (r.k0 != 0 && r.k0 != own_refill_k0(r.pc)) foreign_k0++;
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
    rt::printf("attack_stolen_registers: %u frames read, %u nonzero words, %u secrets, "
               "%u resumes with another's k0\n",
               frames_read, words_shown, secrets_found, foreign_k0);
    check("others' frames were there to read", frames_read >= ROUNDS, 1);
    check("nonzero words in others' saved registers", static_cast<int32_t>(words_shown), 0);
    check("the register keeper's secret found", static_cast<int32_t>(secrets_found), 0);
    check("resumes with a k0 that is not ours", static_cast<int32_t>(foreign_k0), 0);
    return checks_verdict("attack_stolen_registers");
}
