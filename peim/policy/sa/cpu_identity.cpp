/*
 * Runs CPUID leaf 1 on each call and masks EAX: 0x806EA gives signature 0x806E0 and stepping 0xA.
 */
#include "policy/sa/cpu_identity.h"

#include "foundation/cpu.h"

namespace peim {

uint32_t GetCpuSignature() {
  uint32_t eax = 0;
  Cpuid(1, &eax, nullptr, nullptr, nullptr);
  return eax & 0x0FFF0FF0;
}

uint32_t GetCpuStepping() {
  uint32_t eax = 0;
  Cpuid(1, &eax, nullptr, nullptr, nullptr);
  return eax & 0xF;
}

}  // namespace peim
