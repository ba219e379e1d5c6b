// The system-agent policy table: its creation with every block and the
// blocks' defaults, and the processor identification the SA policy uses.
#pragma once

#include "pi/pi_types.h"
#include "policy/sa/sa_policy_fill.h"

namespace peim {

// Family and model of the processor: CPUID leaf 1 EAX & 0x0FFF0FF0.
uint32_t GetCpuSignature();
// CPUID leaf 1 EAX & 0xF.
uint32_t GetCpuStepping();

inline constexpr uint32_t kCpuSignature406E0 = 0x406E0;
inline constexpr uint32_t kCpuSignature506E0 = 0x506E0;

// The defaults the processor and the host bridge decide, in a table whose
// build-time part is written: block 0's word 56, the PEG block's word 8 and
// block 4's word 100.
void WriteProcessorDefaults(SaPolicyTable* table);

}  // namespace peim
