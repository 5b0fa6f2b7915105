/*
 * Builds an environment's address space from an ELF image held in kernel memory. env_create takes
 * a slot and calls load_program, which checks the header, then checks and maps one segment at a
 * time, then adds the stack and sets the start registers. A failure partway leaves the earlier
 * pages mapped in the environment, and env_create then destroys it. The environment joins the run
 * queue only once loading has succeeded.
 */
#include "kernel/core/program_loader.h"

#include <cstring>

#include "abi/errors.h"
#include "kernel/arch/arch.h"
#include "kernel/core/elf.h"
#include "kernel/core/env.h"
#include "kernel/core/pmap.h"
#include "kernel/user_memory.h"

namespace {

bool image_is_loadable(const Elf32Header &h, uint32_t size) {
    static constexpr uint8_t MAGIC[] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little endian */};
    // phoff <= size must come before the subtraction, which would wrap otherwise; dividing the
    // room left avoids an overflow in phnum times the entry size.
    return size >= sizeof h && memcmp(h.ident, MAGIC, sizeof MAGIC) == 0 && h.type == ET_EXEC &&
           h.machine == EM_MIPS && h.phentsize == sizeof(Elf32ProgramHeader) && h.phoff <= size &&
           h.phnum <= (size - h.phoff) / sizeof(Elf32ProgramHeader);
}

bool segment_is_loadable(const Elf32ProgramHeader &ph, uint32_t size) {
    return ph.filesz <= ph.memsz && ph.offset <= size && ph.filesz <= size - ph.offset &&
           (ph.memsz == 0 || user_buffer_in_range(ph.vaddr, ph.memsz));
}

// Maps fresh pages over [va, va + len) and copies the file bytes into them
// through the kernel's view of each page.
int32_t map_segment(Env *e, uint32_t va, uint32_t memsz, const uint8_t *bytes, uint32_t filesz,
                    Pte perm, bool code) {
    for (uint32_t page = page_round_down(va); page < va + memsz; page += PAGE_SIZE) {
        // Two segments may meet inside one page: the later one reuses it, so the bytes already
        // copied there stay.
        Page *pp = page_lookup(e->page_dir, page, nullptr);
        if (!pp) {
            if (int32_t r = page_alloc(&pp); r < 0) return r;
            if (int32_t r = page_insert(e->page_dir, e->asid, pp, page, perm); r < 0) {
                // The failed insert left ref_count at 0, as page_free requires.
                page_free(pp);
                return r;
            }
        }
        auto *kva = static_cast<uint8_t *>(page2kva(pp));
        for (uint32_t off = 0; off < PAGE_SIZE; off++) {
            uint32_t at = page + off;
            // With va 0x400100 and filesz 0x20, offsets 0x100 to 0x11f are filled; the rest of a
            // fresh page stays zero from page_alloc, which supplies the memory beyond filesz.
            if (at >= va && at - va < filesz) kva[off] = bytes[at - va];
        }
        // Written through the kernel's cached view, fetched as instructions.
        if (code) arch_sync_icache(kva, PAGE_SIZE);
    }
    return 0;
}

} // namespace

int32_t load_program(Env *e, const uint8_t *image, uint32_t size) {
    Elf32Header h;
    if (size < sizeof h) return ERR_INVALID;
    memcpy(&h, image, sizeof h);
    if (!image_is_loadable(h, size)) return ERR_INVALID;
    for (uint32_t i = 0; i < h.phnum; i++) {
        Elf32ProgramHeader ph;
        memcpy(&ph, image + h.phoff + i * sizeof ph, sizeof ph);
        if (ph.type != PT_LOAD || ph.memsz == 0) continue;
        if (!segment_is_loadable(ph, size)) return ERR_INVALID;
        Pte perm = (ph.flags & PF_W) ? PTE_DIRTY : 0;
        if (int32_t r = map_segment(e, ph.vaddr, ph.memsz, image + ph.offset, ph.filesz, perm,
                                    ph.flags & PF_X);
            r < 0)
            return r;
    }
    // With filesz 0 the null pointer is never read.
    if (int32_t r = map_segment(e, USER_STACK_TOP - USER_STACK_PAGES * PAGE_SIZE,
                                USER_STACK_PAGES * PAGE_SIZE, nullptr, 0, PTE_DIRTY, false);
        r < 0)
        return r;
    env_frame(e)->cp0_epc = h.entry;
    env_frame(e)->regs[REG_SP] = USER_STACK_TOP;
    return 0;
}

int32_t env_create(const uint8_t *image, uint32_t size, uint32_t grants, uint32_t slot, Env **out) {
    Env *e;
    if (int32_t r = env_alloc_in_slot(&e, 0, slot); r < 0) return r;
    if (int32_t r = load_program(e, image, size); r < 0) {
        env_destroy(e);
        return r;
    }
    e->flags |= grants & (ENV_FLAG_KERNEL_MODE | ENV_FLAG_DEVICES);
    // Status and queue change together, since the queue holds exactly the runnable environments.
    e->status = ENV_STATUS_RUNNABLE;
    env_queue_append(&env_sched_list, e);
    *out = e;
    return 0;
}
