// CreateSaPolicy: the ConfigBlockTable with its ten blocks in list order,
// each right behind the previous one: its build-time part (the container and
// the constant defaults, sa_policy_fill.h), then the processor's defaults
// and block 5's buffers and service slots.
#include "policy/sa/sa_policy.h"

#include "config/build_config.h"
#include "foundation/cpu.h"
#include "foundation/pei_services.h"
#include "meminit_services/service_table.h"
#include "policy/build_time_part.h"
#include "policy/policy_steps.h"
#include "premem/config_block.h"
#include "premem/meminit_services.h"
#include "premem/sa_config_blocks.h"

namespace peim {

namespace {

constexpr uint32_t kCpuidSignatureLeaf = 1;
// Leaves out the stepping in bits 0-3 as well as bits 12-15 and 28-31: 0x406E2 gives signature
// 0x406E0 and stepping 2.
constexpr uint32_t kSignatureMask = 0x0FFF0FF0;
constexpr uint32_t kSteppingMask = 0xF;

uint32_t CpuidLeaf1Eax() {
  uint32_t eax = 0;
  Cpuid(kCpuidSignatureLeaf, &eax, nullptr, nullptr, nullptr);
  return eax;
}

}  // namespace

uint32_t GetCpuSignature() { return CpuidLeaf1Eax() & kSignatureMask; }
uint32_t GetCpuStepping() { return CpuidLeaf1Eax() & kSteppingMask; }

pi::Status CreateSaPolicy(void** handle) {
  void* buffer = PoolAllocateZeroed(sizeof(SaPolicyTable));
  if (buffer == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  auto* table = static_cast<SaPolicyTable*>(buffer);
  WriteSaPolicyBuildTimePart(table);
  WriteProcessorDefaults(table);
  // A service table with empty slots would be called through null
  // pointers: without its buffers there is no table to publish.
  if (BuildMemoryInitServiceTable(table->services) != pi::EFI_SUCCESS) {
    return pi::EFI_OUT_OF_RESOURCES;
  }
  *handle = table;
  return pi::EFI_SUCCESS;
}

}  // namespace peim
