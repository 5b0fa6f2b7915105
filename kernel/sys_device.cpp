// Device register access for user programs: one value of 1, 2 or 4 bytes
// between a user buffer and a register inside one of the fixed windows, with
// exactly one device access of that width, for a caller that holds the
// window's right.
#include "kernel/sys_device.h"

#include <cstdint>

#include "abi/devices.h"
#include "abi/errors.h"
#include "abi/memory_map.h"
#include "abi/pte.h"
#include "abi/syscalls.h"
#include "kernel/arch/arch.h"
#include "kernel/core/env.h"
#include "kernel/core/pmap.h"
#include "kernel/syscalls.h"
#include "kernel/user_memory.h"

// Window 0: the console serial port's registers; window 1: the primary IDE
// command block; window 2: the board's reset register.
const uint32_t valid_addr_start[DEVICE_WINDOW_COUNT] = {CONSOLE_PA, IDE_PA, BOARD_RESET_PA};
const uint32_t valid_addr_end[DEVICE_WINDOW_COUNT] = {CONSOLE_PA + CONSOLE_WINDOW_SIZE,
                                                      IDE_PA + IDE_WINDOW_SIZE,
                                                      BOARD_RESET_PA + BOARD_RESET_WINDOW_SIZE};
const int32_t valid_addr_space_num = DEVICE_WINDOW_COUNT;

namespace {

// The right window i asks for: the flags follow the windows' order, so it is
// a shift, not a table to load on every call of the disk driver.
constexpr uint32_t window_right(int32_t window) {
    return ENV_FLAG_DEVICE_CONSOLE << window;
}
static_assert(window_right(0) == ENV_FLAG_DEVICE_CONSOLE &&
              window_right(1) == ENV_FLAG_DEVICE_IDE && window_right(2) == ENV_FLAG_DEVICE_RESET);

constexpr int32_t NO_WINDOW = -1;

// The first window that holds [pa, pa + len), or NO_WINDOW; len is 1, 2 or
// 4, so only a window's last bytes need care (compared as offsets, nothing
// wraps).
int32_t window_of(uint32_t pa, uint32_t len) {
    for (int32_t i = 0; i < valid_addr_space_num; i++) {
        uint32_t size = valid_addr_end[i] - valid_addr_start[i];
        if (pa - valid_addr_start[i] <= size - len) return i;
    }
    return NO_WINDOW;
}

// Every test a transfer must pass: a width of 1, 2 or 4 bytes, the buffer and
// the register aligned to it, the buffer in the user range, the register in
// a window. The window that admits it, or NO_WINDOW. (Inlined: every disk
// transfer of the file server passes here 128 times a sector.)
[[gnu::always_inline]] inline int32_t admitting_window(uint32_t va, uint32_t pa, uint32_t len) {
    if (len != 1 && len != 2 && len != 4) return NO_WINDOW;
    if ((va | pa) & (len - 1)) return NO_WINDOW;
    if (va < USER_VA_LOW || va > USER_VA_TOP - len) return NO_WINDOW;
    return window_of(pa, len);
}

// A program granted kernel mode could store to the devices through KSEG1
// anyway: it holds every right.
bool holds_right(const Env *e, uint32_t right) {
    return e->flags & (right | ENV_FLAG_KERNEL_MODE);
}

// A buffer of at most 4 aligned bytes lies in one page, so one page's check
// covers it. The usual buffer, a page the caller may write already, takes one
// walk of its table; a copy-on-write page, or anything else, goes the general
// way, which copies it or ends the caller.
bool buffer_writable(uint32_t va, uint32_t len) {
    const Pte *pte = pgdir_walk(curenv->page_dir, va);
    bool writable = pte && (*pte & (PTE_VALID | PTE_DIRTY)) == (PTE_VALID | PTE_DIRTY);
    return writable ? arch_user_page_ok(va, true) : user_prepare_write(va, len);
}

// The two directions of a transfer, each one access per side.
template <typename T> struct ToDevice {
    static void move(uint32_t va, uint32_t pa) {
        if (!arch_user_page_ok(va, false)) user_memory_fault(va, false);
        arch_dev_write<T>(pa, *reinterpret_cast<const volatile T *>(va)); // one load, one store
    }
};

template <typename T> struct FromDevice {
    static void move(uint32_t va, uint32_t pa) {
        // A register read may have an effect of its own: a caller whose
        // buffer cannot take the value ends before the device is touched.
        if (!buffer_writable(va, sizeof(T))) user_memory_fault(va, true);
        T value = arch_dev_read<T>(pa);
        *reinterpret_cast<volatile T *>(va) = value; // one store of the register's width
    }
};

template <template <typename> class Direction>
int32_t device_call(uint32_t va, uint32_t pa, uint32_t len) {
    int32_t window = admitting_window(va, pa, len);
    if (window == NO_WINDOW) return ERR_INVALID;
    if (!holds_right(curenv, window_right(window))) return ERR_NOT_PERMITTED;
    switch (len) {
    case 1: Direction<uint8_t>::move(va, pa); break;
    case 2: Direction<uint16_t>::move(va, pa); break;
    default: Direction<uint32_t>::move(va, pa); break;
    }
    return 0;
}

// A block transfer: the IDE data register only, a whole number of words up
// to one data block, the buffer word aligned and wholly in the user range,
// every page of it mapped (writable, copy-on-write broken, for a read), and
// the ide right. The argument tests come first, then the right, then the
// pages: a caller without the right changes nothing, not even its own
// copy-on-write pages. Nothing between the page checks and the copy can
// change the caller's mappings: the kernel is not preempted.
int32_t block_call(uint32_t va, uint32_t pa, uint32_t len, bool from_device) {
    if (pa != IDE_PA) return ERR_INVALID;
    if (len == 0 || len > DEV_BLOCK_MAX || len % sizeof(uint32_t) != 0) return ERR_INVALID;
    if (va % sizeof(uint32_t) != 0 || !user_buffer_in_range(va, len)) return ERR_INVALID;
    if (!holds_right(curenv, ENV_FLAG_DEVICE_IDE)) return ERR_NOT_PERMITTED;
    bool pages_ok = from_device ? user_prepare_write(va, len) : arch_user_access_ok(va, len, false);
    if (!pages_ok) return ERR_INVALID;
    auto *words = reinterpret_cast<volatile uint32_t *>(va);
    uint32_t count = len / sizeof(uint32_t);
    if (from_device) {
        arch_dev_read_words(pa, words, count);
    } else {
        arch_dev_write_words(pa, words, count);
    }
    return 0;
}

// The one bus-master transfer of the machine: whose it is, and the pages it
// pinned, each by a reference of its own, so that none is freed (and handed
// to anyone else) while the engine may still reach it.
struct DmaTransfer {
    uint32_t owner; // 0: none in flight
    uint32_t count;
    Page *pinned[DMA_PAGES_MAX];
};
DmaTransfer dma;

// The engine stopped first, then the pins let go: a page that only the
// transfer still held is freed here, and the engine can no longer reach it.
void dma_stop_and_release() {
    arch_dma_stop();
    for (uint32_t i = 0; i < dma.count; i++) {
        if (--dma.pinned[i]->ref_count == 0) page_free(dma.pinned[i]);
    }
    dma = DmaTransfer{};
}

// The page a transfer may name at va: a whole page of the caller's, mapped,
// writable as it stands when the device is to write it (a copy-on-write page
// is shared and refused, not broken), with room for one more reference.
Page *dma_page(uint32_t va, bool to_memory) {
    if (va % PAGE_SIZE != 0 || va < USER_VA_LOW || va > USER_VA_TOP - PAGE_SIZE) return nullptr;
    const Pte *pte = pgdir_walk(curenv->page_dir, va);
    if (pte == nullptr || !(*pte & PTE_VALID)) return nullptr;
    if (to_memory && (*pte & (PTE_DIRTY | PTE_COW)) != PTE_DIRTY) return nullptr;
    Page *pp = pa2page(pte_addr(*pte));
    if (pp->ref_count >= PAGE_REF_MAX) return nullptr;
    return pp;
}

} // namespace

// Argument tests first, then the right, then whether the engine is free and
// there, then the pages: a refused call pins nothing and starts nothing.
int32_t sys_dma_start(uint32_t list_va, uint32_t count, uint32_t flags) {
    if (count == 0 || count > DMA_PAGES_MAX || (flags & ~DMA_TO_MEMORY) != 0) return ERR_INVALID;
    uint32_t len = count * sizeof(uint32_t);
    if (list_va % sizeof(uint32_t) != 0 || !user_buffer_in_range(list_va, len)) return ERR_INVALID;
    if (!holds_right(curenv, ENV_FLAG_DEVICE_IDE)) return ERR_NOT_PERMITTED;
    if (dma.owner != 0) return ERR_BUSY;
    if (!arch_dma_present()) return ERR_IO;
    if (!arch_user_access_ok(list_va, len, false)) return ERR_INVALID;
    bool to_memory = flags & DMA_TO_MEMORY;
    const auto *list = reinterpret_cast<const uint32_t *>(list_va);
    Page *pages_of[DMA_PAGES_MAX];
    uint32_t pa[DMA_PAGES_MAX];
    for (uint32_t i = 0; i < count; i++) {
        if ((pages_of[i] = dma_page(list[i], to_memory)) == nullptr) return ERR_INVALID;
        pa[i] = page2pa(pages_of[i]);
    }
    // A page named twice takes two references: each may reach the limit.
    for (uint32_t i = 0; i < count; i++) {
        if (pages_of[i]->ref_count >= PAGE_REF_MAX) {
            for (uint32_t j = 0; j < i; j++) pages_of[j]->ref_count--;
            return ERR_INVALID;
        }
        pages_of[i]->ref_count++;
        dma.pinned[i] = pages_of[i];
    }
    dma.owner = curenv->id;
    dma.count = count;
    arch_dma_start(pa, count, to_memory);
    return 0;
}

int32_t sys_dma_finish(uint32_t flags) {
    if ((flags & ~DMA_ABORT) != 0) return ERR_INVALID;
    if (!holds_right(curenv, ENV_FLAG_DEVICE_IDE)) return ERR_NOT_PERMITTED;
    if (dma.owner == 0 || dma.owner != curenv->id) return ERR_INVALID;
    uint8_t status = arch_dma_status();
    bool ended = !(status & ARCH_DMA_ACTIVE) || (status & ARCH_DMA_ERROR);
    if (!ended && !(flags & DMA_ABORT)) return DMA_RUNNING;
    dma_stop_and_release();
    return ended && !(status & ARCH_DMA_ERROR) ? 0 : ERR_IO;
}

void dma_env_ended(const Env *e) {
    if (dma.owner != 0 && dma.owner == e->id) dma_stop_and_release();
}

int32_t sys_read_dev_block(uint32_t va, uint32_t pa, uint32_t len) {
    return block_call(va, pa, len, true);
}

int32_t sys_write_dev_block(uint32_t va, uint32_t pa, uint32_t len) {
    return block_call(va, pa, len, false);
}

int32_t sys_write_dev(uint32_t va, uint32_t pa, uint32_t len) {
    return device_call<ToDevice>(va, pa, len);
}

int32_t sys_read_dev(uint32_t va, uint32_t pa, uint32_t len) {
    return device_call<FromDevice>(va, pa, len);
}
