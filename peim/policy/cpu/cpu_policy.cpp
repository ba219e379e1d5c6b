// The CPU pre-memory policy's defaults and its update from SGX variables,
// MSRs and CPUID.
#include "policy/cpu/cpu_policy.h"

#include "foundation/arith64.h"
#include "foundation/cpu.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/register_access.h"
#include "foundation/registers/msr.h"
#include "foundation/registers/pmc.h"
#include "policy/policy_steps.h"
#include "premem/guids.h"

namespace peim {

namespace {

using premem::CpuPolicy;

constexpr uint32_t kCpuidFeatureLeaf = 1;
constexpr uint32_t kCpuidEcxSmx = 1u << 6;
constexpr uint32_t kGetSecCapabilitiesBit0 = 1u << 0;

// A supported-size bit k of msr::kPrmrrValidSizes stands for 2^(k+20) bytes.
constexpr uint32_t kPrmrrSizeUnitShift = 20;

constexpr uint32_t kSgxDefaultSize = 0x08000000;     // 128 MiB
constexpr uint32_t kPrmrrFallbackSize = 0x00100000;  // 1 MiB
constexpr uint32_t kLargestPowerOfTwo32 = 0x80000000;

// The supported PRMRR sizes in bytes (only those below 4 GiB count).
uint32_t SupportedPrmrrSizes() {
  return uint32_t(ShiftLeft64(ReadMsr(msr::kPrmrrValidSizes), kPrmrrSizeUnitShift));
}

// Reads up to `size` bytes of a variable into a zeroed buffer: bytes the
// variable does not have read 0. False when the variable cannot be read
// (absent, larger than `size`, no variable PPI).
bool ReadVariable(const pi::ReadOnlyVariable2Ppi* variables, const char16_t* name,
                  const pi::Guid* vendor, uint32_t size, void* data) {
  return ReadZeroedVariable(variables, name, vendor, size, data) == pi::EFI_SUCCESS;
}

// A 32-bit variable, or 0 when it cannot be read.
bool ReadSize(const pi::ReadOnlyVariable2Ppi* variables, const char16_t* name,
              const pi::Guid* vendor, uint32_t* value) {
  uint8_t bytes[4];
  bool read = ReadVariable(variables, name, vendor, sizeof bytes, bytes);
  *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
  return read;
}

uint8_t ReadSgxMode(const pi::ReadOnlyVariable2Ppi* variables) {
  uint8_t setup[premem::kSgxSetupVariableSize];
  ReadVariable(variables, premem::kSgxSetupVariableName, &premem::kPlatformVariableGuid,
               sizeof setup, setup);
  return setup[premem::kSgxSetupModeByte];
}

void SetFlag(CpuPolicy* policy, uint32_t flag, bool on) {
  policy->flags = on ? (policy->flags | flag) : (policy->flags & ~flag);
}

bool SgxFlag(const CpuPolicy* policy) { return (policy->flags & premem::kCpuFlagSgxEnable) != 0; }

// The report is all a mismatch gets: the policy is decided the same whether
// or not anyone takes it.
void ReportSgxMismatch() { (void)NotifySgxMismatch(); }

// Mode 2: SGX sized by "EPCSW"; returns the request, raised to the EPC size.
uint32_t DecideSizedByEpc(const pi::ReadOnlyVariable2Ppi* variables, CpuPolicy* policy,
                          uint32_t request, bool locked, bool enabled_in_msr) {
  uint32_t epc_request = 0;
  if (!ReadSize(variables, premem::kEpcVariableName, &premem::kEpcVariableGuid, &epc_request)) {
    SetFlag(policy, premem::kCpuFlagSgxEnable, false);
  } else {
    uint32_t epc = NormalizeEpcSize(epc_request);
    if (epc != 0) {
      if (locked && !enabled_in_msr) ReportSgxMismatch();
      SetFlag(policy, premem::kCpuFlagSgxEnable, true);
      if (request < epc) {
        request = epc;
        if (locked && enabled_in_msr) ReportSgxMismatch();
      }
    }
  }
  if (!SgxFlag(policy)) SetFlag(policy, premem::kCpuFlagSgxEnable, request != 0);
  return request;
}

// Acknowledges the PMC status bits that are set (the register read as 32
// bits, written a byte at a time): bit 1 is written back; bit 14 is written
// back with bit 9 cleared.
void AcknowledgePmcStatus() {
  const uint32_t status = Read(pmc::kStatus);
  if (pmc::kWakeInterrupted.In(status)) {
    Modify(reg::Part<uint8_t>(pmc::kStatus, 0), 0,
           reg::PartBits<uint8_t>(pmc::kWakeInterrupted.kMask, 0));
  }
  if (pmc::kStatusBit14.In(status)) {
    Modify(reg::Part<uint8_t>(pmc::kStatus, 1), reg::PartBits<uint8_t>(pmc::kStatusBit9.kMask, 1),
           reg::PartBits<uint8_t>(pmc::kStatusBit14.kMask, 1));
  }
}

}  // namespace

uint32_t NormalizeEpcSize(uint32_t size) {
  if (size == 0) return 0;
  uint32_t p = PowerOfTwoFloor32(size);
  if (p < size) {
    // No 32-bit power of two holds a request above 2 GiB.
    if (p == kLargestPowerOfTwo32) return 0;
    p <<= 1;
  }
  const uint32_t valid = SupportedPrmrrSizes() & ~(p - 1);
  if (valid < p) return 0;
  if ((valid & p) != 0) return p;
  return valid & (~valid + 1);
}

pi::Status NotifySgxMismatch() {
  void* ppi = nullptr;
  pi::Status status = PpiLocate(&premem::kSgxMismatchPpiGuid, &ppi);
  if (status != pi::EFI_SUCCESS) return status;
  if (ppi == nullptr) return pi::EFI_NOT_FOUND;
  const auto* mismatch = static_cast<const premem::SgxMismatchPpi*>(ppi);
  return mismatch->Report(mismatch, premem::kSgxMismatchCode);
}

void DecideSgxPrmrr(const pi::ReadOnlyVariable2Ppi* variables, CpuPolicy* policy) {
  policy->prmrr_size = 0;
  const uint64_t feature_control = ReadMsr(msr::kFeatureControl);
  const bool locked = msr::kFeatureControlLocked.In(feature_control);
  const bool enabled_in_msr = msr::kFeatureControlSgxEnabled.In(feature_control);

  const uint8_t mode = ReadSgxMode(variables);
  uint32_t request = 0;
  ReadSize(variables, premem::kSgxPrmrrVariableName, &premem::kPlatformVariableGuid, &request);

  if (mode == premem::kSgxModeSizedByEpc) {
    request = DecideSizedByEpc(variables, policy, request, locked, enabled_in_msr);
  } else if (mode == premem::kSgxModeOff) {
    SetFlag(policy, premem::kCpuFlagSgxEnable, false);
  } else {
    SetFlag(policy, premem::kCpuFlagSgxEnable, true);
    request = kSgxDefaultSize;
  }

  if (locked && SgxFlag(policy) != enabled_in_msr) ReportSgxMismatch();

  if (msr::kPrmrrSizeSettable.In(ReadMsr(msr::kPrmrrCapability)) && SgxFlag(policy)) {
    policy->prmrr_size = request;
  }
  if (policy->prmrr_size == 0) policy->prmrr_size = kPrmrrFallbackSize;
  if ((policy->prmrr_size & SupportedPrmrrSizes()) == 0) policy->prmrr_size = 0;
}

pi::Status CreateCpuPolicy(void** handle) {
  auto* policy = static_cast<CpuPolicy*>(PoolAllocateZeroed(sizeof(CpuPolicy)));
  if (policy == nullptr) return pi::EFI_OUT_OF_RESOURCES;

  uint32_t ecx = 0;
  Cpuid(kCpuidFeatureLeaf, nullptr, nullptr, &ecx, nullptr);
  premem::CpuPolicyExtension* extension = nullptr;
  if ((ecx & kCpuidEcxSmx) != 0 && (GetSecCapabilities() & kGetSecCapabilitiesBit0) != 0) {
    extension = static_cast<premem::CpuPolicyExtension*>(
        PoolAllocateZeroed(sizeof(premem::CpuPolicyExtension)));
    if (extension == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  }

  policy->flags = (policy->flags & ~(premem::kCpuFlagBit0 | premem::kCpuFlagNotSignature906E9)) |
                  premem::kCpuFlagBit3 | premem::kCpuFlagBit6;
  policy->revision = premem::kCpuPolicyRevision;
  policy->extension = extension;
  policy->value16 = premem::kCpuPolicyValue16;
  policy->value18 = premem::kCpuPolicyValue18;

  if (extension != nullptr) {
    MemZero(extension, sizeof *extension);
    extension->value0 = premem::kCpuExtensionValue0;
    extension->value4 = 0;
    extension->value8 = premem::kCpuExtensionValue8;
    extension->value12 = 0;
    for (uint32_t i = 0; i < 6; ++i) extension->words56[i] = 0;
  }

  *handle = policy;
  return pi::EFI_SUCCESS;
}

pi::Status UpdateCpuPolicy(void* record) {
  auto* policy = static_cast<CpuPolicy*>(record);
  // The two small records are linked only once both exist, so a consumer
  // never finds the outer one without the inner one.
  auto* aux = static_cast<premem::CpuPolicyAuxRecord*>(
      PoolAllocateZeroed(sizeof(premem::CpuPolicyAuxRecord)));
  if (aux == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  auto* detail = static_cast<uint8_t*>(PoolAllocateZeroed(premem::kCpuPolicyAuxDetailSize));
  if (detail == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  aux->detail = detail;
  policy->aux = aux;

  void* ppi = nullptr;
  const pi::ReadOnlyVariable2Ppi* variables = nullptr;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) == pi::EFI_SUCCESS) {
    variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);
  }

  uint32_t signature = 0;
  Cpuid(kCpuidFeatureLeaf, &signature, nullptr, nullptr, nullptr);
  SetFlag(policy, premem::kCpuFlagNotSignature906E9, signature != premem::kCpuSignature906E9);
  SetFlag(policy, premem::kCpuFlagBit0, false);

  DecideSgxPrmrr(variables, policy);
  AcknowledgePmcStatus();

  SetFlag(policy, premem::kCpuFlagBit2 | premem::kCpuFlagBit6, false);
  SetFlag(policy, premem::kCpuFlagBit3, false);

  if (policy->extension != nullptr) {
    policy->extension->flags80 &= ~premem::kCpuExtensionFlags80Bit0;
  }
  return pi::EFI_SUCCESS;
}

}  // namespace peim
