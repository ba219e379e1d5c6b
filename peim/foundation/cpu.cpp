// The processor instructions the module uses: CPUID, MSRs, RDRAND, SMX.
#include "foundation/cpu.h"

#include "hw.h"

namespace peim {

namespace {

constexpr uint32_t kRdrandAttempts = 0x800000;
constexpr uint32_t kCpuidFeatureLeaf = 1;
constexpr uint32_t kCpuidEcxSmx = 1u << 6;
constexpr uint32_t kCr4Smxe = 1u << 14;
constexpr uint32_t kGetsecCapabilities = 0;

}  // namespace

uint32_t Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  hw::CpuidResult r;
  hw::Cpuid(leaf, &r);
  if (eax != nullptr) *eax = r.eax;
  if (ebx != nullptr) *ebx = r.ebx;
  if (ecx != nullptr) *ecx = r.ecx;
  if (edx != nullptr) *edx = r.edx;
  return leaf;
}

uint64_t ReadMsr(uint32_t index) { return hw::MsrRead(index); }

uint64_t WriteMsr(uint32_t index, uint64_t value) {
  hw::MsrWrite(index, value);
  return value;
}

uint32_t Rdrand32() {
  uint32_t value = 0;
  for (uint32_t attempt = 0; attempt < kRdrandAttempts; ++attempt) {
    if (hw::Rdrand32(&value)) return value;
  }
  // Reached only when all attempts failed; the caller gets no sign of that.
  return value;
}

uint32_t GetSecCapabilities() {
  uint32_t ecx = 0;
  Cpuid(kCpuidFeatureLeaf, nullptr, nullptr, &ecx, nullptr);
  if ((ecx & kCpuidEcxSmx) == 0) return 0;
  // GETSEC faults while SMXE is clear. Restoring the whole saved value keeps SMXE set if it was
  // set before.
  uint32_t saved_cr4 = hw::ReadCr4();
  hw::WriteCr4(saved_cr4 | kCr4Smxe);
  uint32_t capabilities = hw::Getsec(kGetsecCapabilities, 0);
  hw::WriteCr4(saved_cr4);
  return capabilities;
}

void DeadLoop() {
  volatile uint32_t zero = 0;
  // PAUSE keeps the spin friendly to a sibling thread and lets a simulated
  // machine see that the processor is only waiting.
  while (zero == 0) hw::Pause();
  __builtin_unreachable();
}

}  // namespace peim
