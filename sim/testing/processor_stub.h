// The processor state a whole boot reads, for tests that are not about the
// processor: CPUID leaf 1 of a family-6 part without safer-mode extensions,
// feature control unlocked, no PRMRR sizes. A test that cares sets its own
// values after this (a later SetMsr/SetCpuid wins).
#pragma once

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t kPlainProcessorSignature = 0x000806E0;

inline void SetPlainProcessor(Machine& machine) {
  machine.SetCpuid(1, kPlainProcessorSignature, 0, 0, 0);
  machine.SetMsr(0x3A, 0);   // feature control: unlocked, SGX not enabled
  machine.SetMsr(0xFE, 0);   // PRMRR capability
  machine.SetMsr(0x1FB, 0);  // no PRMRR sizes supported
}

}  // namespace sim
