// The simulated machine the kernel runs on in unit tests: physical memory is
// an array, devices are a model that records every access, the console is a
// pair of buffers, and "resuming an environment" returns control to the test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/env.h"
#include "abi/trapframe.h"

struct DeviceAccess {
    uint32_t pa;
    uint32_t width; // bytes
    bool write;
    uint32_t value;
    bool operator==(const DeviceAccess &) const = default;
};

// One TLB entry: an even/odd pair of translations (EntryLo values) of one
// address space.
struct SimTlbEntry {
    uint32_t asid;
    uint32_t vpn2; // va >> 13
    std::array<uint32_t, 2> lo;
};
constexpr size_t SIM_TLB_ENTRIES = 16; // as the 4Kc's joint TLB

struct CodeSync { // a range arch_sync_icache made fetchable
    uint32_t pa;
    uint32_t len;
};

// The bus-master engine's model: a test plays the device, writing the pages
// and setting the status, and sees what the kernel handed the engine.
struct SimDma {
    bool present = true;
    bool running = false; // started and not stopped
    bool to_memory = false;
    std::vector<uint32_t> pages; // physical addresses of the last start
    uint8_t status = 0;          // what arch_dma_status reads
    int starts = 0, stops = 0;
    void (*on_stop)() = nullptr; // called as the engine stops
};

struct SimMachine {
    SimDma dma;
    std::vector<DeviceAccess> device_log; // every device access, in order
    std::string console_out;              // every character printcharc wrote
    std::string console_in;               // characters scancharc will hand over
    Env *resumed = nullptr;               // the environment last resumed
    int resume_count = 0;
    bool halted = false;                 // the kernel stopped (panic)
    std::vector<SimTlbEntry> tlb;        // oldest first
    std::vector<CodeSync> icache_synced; // every arch_sync_icache, in order
};

extern SimMachine sim;

// A fresh machine and kernel: physical memory cleared, pages and environments
// initialised, no current environment, logs empty.
void sim_reset();

// Makes e the current environment, as the scheduler would before a trap.
void sim_set_curenv(Env *e);

// Serves a system-call trap with the given registers in the kernel-stack
// frame, as the trap entry does. Returns when the call has come back to user
// mode: through the dispatcher, or through schedule() resuming some
// environment, or because the kernel halted. The frame is then
// *arch_trap_frame().
void sim_trap(const TrapFrame &regs);

// A timer interrupt, as the machine's clock would raise it while curenv runs:
// the scheduler may switch to another environment.
void sim_timer_interrupt();

// An access by curenv to va that misses in the TLB: the refill rule of the
// board caches the pair of translations for va from curenv's page tables.
void sim_tlb_refill(uint32_t va);
// The first cached translation that disagrees with the page tables of the
// environment holding its address-space id (or whose id nobody holds), as
// a sentence; empty when there is none.
std::string sim_tlb_stale_entry();

// Register values a device read returns, per physical address; unset reads give 0.
void sim_device_set(uint32_t pa, uint32_t value);
