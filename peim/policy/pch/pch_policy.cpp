// CreatePchPolicy and UpdatePchPolicy: the record's build-time part (the
// defaults and the option fields of pch_policy_fill.h, from the image's
// template or the host's evaluation), then what the series, the board, the
// extension PPI and the hardware decide, in the order of the update.
#include "board/pch_series.h"
#include "config/build_config.h"
#include "foundation/bits.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/pmc.h"
#include "foundation/register_access.h"
#include "foundation/registers/decode5.h"
#include "foundation/registers/pmc_window.h"
#include "policy/build_time_part.h"
#include "policy/pch/pch_policy_steps.h"
#include "policy/policy_steps.h"
#include "premem/platform_info.h"

namespace peim {

namespace {

using pch_fill::Bit;
using premem::PchInterruptEntry;
using premem::PchPolicy;

// The LP series has two more functions on device 25.
constexpr PchInterruptEntry kLpInterrupts[] = {{25, 1, 2, 33}, {25, 2, 3, 34}};

// The LAN enable bits of 0xABC when the LAN is usable.
constexpr OptionField kLanBits[] = {{0, 1, 8}, {2, 1, 14}};

// The LAN is usable unless the PM window reports it off, no LAN lane is
// selected or its region reads empty. Without a PM window (0:31.2 absent, or
// its window never programmed) it counts as off.
bool LanUsable() {
  uint32_t pm_base = 0;
  if (ReadPmMemoryBase(&pm_base) != pi::EFI_SUCCESS) return false;
  if (pmc_window::kLanOff.In(Read(pmc_window::kLanDisable.At(pm_base)))) return false;
  if (GetSelectedLane() == 0) return false;
  const uint32_t window = Read(pci::Bar0(decode5::kFunction)) & decode5::kBar0Base.kMask;
  return Read(decode5::kLanRegion.At(window)) != decode5::kLanRegionEmpty;
}

void UpdateLan(PchPolicy* p, OptionGroup o) {
  if (!LanUsable()) {
    p->field_abc &= ~Bit(0);
    return;
  }
  p->field_abc = InsertOptionFields(p->field_abc, o, kLanBits);
}

// On the H series entries 4 and 5 of 0xBC8 are 0; bits 2 and 6 of 0xD1C are
// cleared by the entries the series uses.
void ApplySeriesEntries(PchPolicy* p) {
  if (GetPchSeries() == PchSeriesH) {
    p->field_bc8[4] = 0;
    p->field_bc8[5] = 0;
  }
  uint32_t w = p->field_d1c;
  const uint8_t series = GetPchSeries();
  if (series == PchSeriesH && p->field_bc8[2] != 0) w &= ~Bit(2);
  if ((series == PchSeriesLp && p->field_bc8[5] != 0) ||
      (series == PchSeriesH && p->field_bc8[3] != 0)) {
    w &= ~Bit(6);
  }
  p->field_d1c = w;
}

// The call into PchExtensionPpi (its entries are marked in the build-time
// part); its outputs are not used. False when the PPI is absent (nothing
// called).
bool RunExtension(pi::Status* status) {
  void* ppi = nullptr;
  if (PpiLocate(&premem::kPchExtensionPpiGuid, &ppi) != pi::EFI_SUCCESS) return false;
  const auto* extension = static_cast<const premem::PchExtensionPpi*>(ppi);
  uint32_t out0 = 0;
  uint32_t out1 = 0;
  *status = extension->configure(extension, 1, &out0, &out1);
  return true;
}

PchPolicy* NewPchPolicy() { return static_cast<PchPolicy*>(PoolAllocateZeroed(sizeof(PchPolicy))); }

}  // namespace

void FitPchPolicyToSeries(PchPolicy* p) {
  FitRootPortsToSeries(p);
  FitSataPorts(p, GetPchSataPortCount());
  FitUsbPorts(p, GetPchUsb2PortCount(), GetPchUsb3PortCount());
  if (GetPchSeries() == PchSeriesLp) {
    MemCopy(&p->interrupts[p->interrupt_count], kLpInterrupts, sizeof kLpInterrupts);
    p->interrupt_count += 2;
  }
}

pi::Status UpdatePchPolicyFrom(PchPolicy* p, const PchPolicySources& s) {
  // The main sequence publishes the board identity before the policies are
  // built; should it be missing, no board rule applies.
  premem::PlatformInfoRecord board = {};
  void* info = nullptr;
  if (FindPlatformInfo(&info) == pi::EFI_SUCCESS) MemCopy(&board, info, sizeof board);

  UpdateLan(p, s.pch);
  FitSataPorts(p, GetPchSataPortCount());
  UpdateRootPorts(p, s.pch, board.board_id);
  ApplySeriesEntries(p);
  UpdateUsbPorts(p, board.board_id, board.board_family);

  pi::Status result = pi::EFI_SUCCESS;
  if (s.platform.At(pch_fill::kPlatformExtension) == 1 && !RunExtension(&result)) {
    return pi::EFI_DEVICE_ERROR;
  }
  p->field_aa0 = InsertOptionFields(p->field_aa0, s.pch, pch_fill::kAa0);
  ApplyLaneTuning(board.board_id, s.pch, p);
  return result;
}

pi::Status CreatePchPolicyFrom(void** handle, const PchPolicySources& sources) {
  PchPolicy* policy = NewPchPolicy();
  if (policy == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  FillPchPolicyBuildTimePart(*policy, sources);
  FitPchPolicyToSeries(policy);
  *handle = policy;
  return pi::EFI_SUCCESS;
}

pi::Status CreatePchPolicy(void** handle) {
  PchPolicy* policy = NewPchPolicy();
  if (policy == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  WritePchPolicyBuildTimePart(policy);
  FitPchPolicyToSeries(policy);
  *handle = policy;
  return pi::EFI_SUCCESS;
}

pi::Status UpdatePchPolicy(void* record) {
  // Filled member by member: an initialized aggregate of addresses would be
  // a writable template in the image.
  PchPolicySources sources;
  sources.pch.bytes = ActivePchOptions();
  sources.sa.bytes = ActiveSaOptions();
  sources.platform.bytes = ActivePlatformOptions();
  return UpdatePchPolicyFrom(static_cast<PchPolicy*>(record), sources);
}

}  // namespace peim
