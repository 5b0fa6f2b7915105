// The simulated machine the kernel runs on in unit tests: physical memory is
// an array, devices are a model that records every access, the console is a
// pair of buffers, and "resuming an environment" returns control to the test.
#pragma once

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

struct SimMachine {
    std::vector<DeviceAccess> device_log; // every device access, in order
    std::string console_out;              // every character printcharc wrote
    std::string console_in;               // characters scancharc will hand over
    Env *resumed = nullptr;               // the environment last resumed
    int resume_count = 0;
    bool halted = false; // the kernel stopped (panic)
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

// Register values a device read returns, per physical address; unset reads give 0.
void sim_device_set(uint32_t pa, uint32_t value);
