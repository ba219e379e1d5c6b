// The system-agent policy table: its creation with every block and the
// blocks' defaults, and the processor identification the SA policy uses.
#pragma once

#include "pi/pi_types.h"

namespace peim {

// Family and model of the processor: CPUID leaf 1 EAX & 0x0FFF0FF0.
uint32_t GetCpuSignature();
// CPUID leaf 1 EAX & 0xF.
uint32_t GetCpuStepping();

inline constexpr uint32_t kCpuSignature406E0 = 0x406E0;
inline constexpr uint32_t kCpuSignature506E0 = 0x506E0;

// Fills the defaults of a freshly created block (header written, payload
// zero). EFI_NOT_FOUND for an id above 8: the block is left as it is;
// EFI_OUT_OF_RESOURCES when block 5's service table lacks a buffer.
[[nodiscard]] pi::Status LoadConfigBlockDefaults(void* block, uint16_t id);

}  // namespace peim
