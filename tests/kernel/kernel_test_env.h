// A fresh sim machine and kernel per test, with helpers to make environments
// and to trap into the kernel as a user program would.
#pragma once

#include <array>
#include <cstdint>
#include <gtest/gtest.h>

#include "abi/env.h"
#include "abi/trapframe.h"
#include "kernel/arch/arch.h"
#include "kernel/arch/sim/sim_machine.h"
#include "kernel/core/env.h"
#include "kernel/core/klog.h"

// The address of a test object as the kernel sees a user address.
template <typename T> uint32_t uva(T *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct KernelTest : testing::Test {
    void SetUp() override {
        sim_reset();
        klog_reset();
    }

    // A new environment (a child of parent_id), not runnable.
    Env *make_env(uint32_t parent_id = 0) {
        Env *e = nullptr;
        EXPECT_EQ(env_alloc(&e, parent_id), 0);
        return e;
    }

    // A new environment that is runnable, on the run queue and current.
    Env *make_current_env() {
        Env *e = make_env();
        e->status = ENV_STATUS_RUNNABLE;
        env_queue_append(&env_sched_list, e);
        sim_set_curenv(e);
        return e;
    }

    // The registers of a trap for call `number`; arguments 4 and 5 go into
    // the stack slots of a caller frame that lives in this fixture.
    TrapFrame trap_frame(uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                         uint32_t a4 = 0, uint32_t a5 = 0) {
        TrapFrame tf{};
        tf.regs[REG_A0] = number;
        tf.regs[REG_A1] = a1;
        tf.regs[REG_A2] = a2;
        tf.regs[REG_A3] = a3;
        caller_stack = {};
        caller_stack[4] = a4;
        caller_stack[5] = a5;
        tf.regs[REG_SP] = uva(caller_stack.data());
        tf.cp0_epc = TRAP_PC;
        tf.cp0_status = STATUS_IM7 | STATUS_UM | STATUS_EXL | STATUS_IE; // a user program's
        return tf;
    }

    // Traps with these registers; returns register 2 of the frame afterwards.
    int32_t trap(uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                 uint32_t a4 = 0, uint32_t a5 = 0) {
        sim_trap(trap_frame(number, a1, a2, a3, a4, a5));
        return static_cast<int32_t>(frame().regs[REG_V0]);
    }

    // The kernel-stack frame: what the caller resumes with.
    TrapFrame &frame() { return *arch_trap_frame(); }

    static constexpr uint32_t TRAP_PC = 0x00400120;
    std::array<uint32_t, 8> caller_stack{};
};
