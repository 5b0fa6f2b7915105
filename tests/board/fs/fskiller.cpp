// fskiller: ends the file server FSKILLER_ROUNDS times while others use it, so
// that the machine test sees the kernel start it again each time. Booted in
// kernel mode: only such a program may end an environment it did not make.
// Between rounds it waits until a new server holds slot 1 and then lets the
// others run a while.
#include <cstdint>

#include "abi/env.h"
#include "abi/errors.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {

constexpr uint32_t FSKILLER_ROUNDS = 3;
constexpr uint32_t YIELDS_BETWEEN_ROUNDS = 3000;
constexpr uint32_t YIELDS_FOR_A_NEW_SERVER = 100000;

uint32_t file_server_id() {
    return *reinterpret_cast<const volatile uint32_t *>(FILE_SERVER_ID_ADDR);
}

void let_others_run(uint32_t yields) {
    for (uint32_t i = 0; i < yields; i++) syscall_yield();
}

} // namespace

int main() {
    for (uint32_t round = 1; round <= FSKILLER_ROUNDS; round++) {
        let_others_run(YIELDS_BETWEEN_ROUNDS);
        uint32_t server = file_server_id();
        if (int32_t r = syscall_env_destroy(server); r < 0) {
            printf("fskiller: FAIL - ending the file server %08x: %s\n", server, error_name(r));
            return 1;
        }
        printf("fskiller: ended the file server %08x (round %u)\n", server, round);
        uint32_t waited = 0;
        while ((file_server_id() == server || file_server_id() == 0) &&
               waited++ < YIELDS_FOR_A_NEW_SERVER) {
            syscall_yield();
        }
        if (file_server_id() == server || file_server_id() == 0) {
            printf("fskiller: FAIL - no new file server in slot 1\n");
            return 1;
        }
    }
    printf("fskiller: done\n");
    return 0;
}
