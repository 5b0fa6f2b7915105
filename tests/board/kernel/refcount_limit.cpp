// Maps one page as often as the kernel lets it. The 16-bit reference count
// must stop at its maximum (65535) with an error, the page intact, and fall
// back when the mappings go.
#include <cstdint>

#include "abi/memory_map.h"
#include "abi/pte.h"
#include "lib/framecount.h"
#include "lib/runtime/console.h"
#include "lib/trapstubs.h"

namespace {
constexpr uint32_t PAGE = 0x10000000;
constexpr uint32_t MAPPINGS = 0x20000000; // one mapping per page from here
constexpr uint32_t TRIES = 70000;         // past the limit, should it not hold

bool page_intact() {
    const auto *words = reinterpret_cast<const volatile uint32_t *>(PAGE);
    for (uint32_t i = 0; i < PAGE_SIZE / 4; i++)
        if (words[i] != i * 2654435761u) return false;
    return true;
}
} // namespace

int main() {
    syscall_mem_alloc(0, PAGE, PTE_VALID | PTE_DIRTY);
    auto *words = reinterpret_cast<volatile uint32_t *>(PAGE);
    for (uint32_t i = 0; i < PAGE_SIZE / 4; i++) words[i] = i * 2654435761u;

    uint32_t made = 0;
    int32_t r = 0;
    while (made < TRIES) {
        r = syscall_mem_map(0, PAGE, 0, MAPPINGS + made * PAGE_SIZE, PTE_VALID);
        if (r < 0) break;
        made++;
    }
    printf("refcount_limit: mapping %u refused with %d, framecount %u\n", made + 2, r,
           framecount(PAGE));
    for (uint32_t i = 0; i < made; i++) syscall_mem_unmap(0, MAPPINGS + i * PAGE_SIZE);
    printf("refcount_limit: unmapped, framecount %u, page %s\n", framecount(PAGE),
           page_intact() ? "intact" : "CHANGED");
    return 0;
}
