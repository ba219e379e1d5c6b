// Thin wrappers for processor instructions.
#pragma once

#include <stdint.h>

namespace peim {

// CPUID with EAX = leaf (no sub-leaf); stores each register whose pointer is
// not null; returns the leaf.
uint32_t Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
uint64_t ReadMsr(uint32_t index);
uint64_t WriteMsr(uint32_t index, uint64_t value);
// A hardware random value: the first RDRAND result delivered with the carry
// flag, or the last attempt's value when none succeeds.
uint32_t Rdrand32();
// GETSEC capabilities (EAX of leaf 0), or 0 when safer-mode extensions are
// not supported.
uint32_t GetSecCapabilities();
[[noreturn]] void DeadLoop();

}  // namespace peim
