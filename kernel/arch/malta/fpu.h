// The floating-point unit, lent to one environment at a time (fpu.cpp).
#pragma once

#include "abi/env.h"

// Serves curenv's coprocessor-unusable trap for coprocessor 1: lends it the
// unit, holding its own registers. The trap path then resumes it, with the
// unit usable, at the instruction that trapped.
void fpu_lend(Env *e);

// fpu.S, called with the unit usable.
struct FpuState;
extern "C" {
void fpu_save(FpuState *to);
void fpu_load(const FpuState *from);
void fpu_page_zero(void *page);
void fpu_page_copy(void *dst, const void *src);
}
