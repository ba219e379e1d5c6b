// The run-time part of the per-port blocks of PchPolicy: the entries the
// series has, "PciePwrMgmt", the board rules of the fallback board (root-port
// assignments, USB bytes), the per-port assignment overrides and the USB
// bytes of each board family. The ports' defaults and option fields are in
// the build-time part (pch_policy_fill.h).
#include "board/pch_series.h"
#include "foundation/bits.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "policy/pch/pch_policy_steps.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "premem/sa_inputs.h"
#include "premem/variable_ppi.h"

namespace peim {

namespace {

using pch_fill::Bit;
using premem::PchPolicy;
using premem::PchRootPortConfig;

constexpr uint32_t kAssignEnable = Bit(11);
constexpr unsigned kAssignNumberLow = 12;
constexpr unsigned kAssignNumberWidth = 4;

// The root ports' word at 0x14 by series.
constexpr uint32_t kLpRootPort14 = 0x10031003;
constexpr uint32_t kHRootPort14 = 0x08460846;

// Assignment numbers of the fallback board's root ports, and of its LAN.
struct PortAssignment {
  // Zero-based index into root_ports. The table is applied without looking at the port count, so
  // it must stay within the array.
  uint8_t port;
  uint8_t number;
};
constexpr PortAssignment kFallbackAssignments[] = {{3, 1}, {4, 2}, {5, 3}, {6, 4},
                                                   {7, 5}, {8, 6}, {16, 7}};
constexpr uint8_t kFallbackLanNumber = 2;
constexpr uint32_t kLanAssignEnable = Bit(7);
constexpr unsigned kLanNumberLow = 8;

// Per-port assignment overrides, port n reading option + n: 1 withdraws the
// assignment, 2 assigns the number when the series has that many.
constexpr uint16_t kAssignmentRequest = 881;
constexpr uint16_t kAssignmentNumber = 901;
constexpr uint8_t kWithdraw = 1;
constexpr uint8_t kAssign = 2;

// The byte at +4 of each USB port on the fallback board (0xFF keeps the
// default).
constexpr uint8_t kKeep = 0xFF;
constexpr uint8_t kFallbackUsb2[16] = {2, 5, 4, 4, 1, 1, 8, 0, 5, 2, 8, 6, 3, 6, kKeep, kKeep};
// Written without a test for kKeep, so 0xFF in this table would be stored as a value.
constexpr uint8_t kFallbackUsb3[10] = {8, 1, 1, 0, 0, 8, 2, 2, 3, 8};

// The bytes at +8 of the USB2 ports by board family.
constexpr uint8_t kFamily2Usb8[4] = {7, 0, 2, 1};  // entries 0-9
constexpr uint8_t kFamily1Usb8[4] = {7, 0, 3, 0};  // every entry
constexpr uint32_t kFamily2Entries = 10;

constexpr uint8_t kPowerManagementOn = 4;

// An exclusive bound: LP accepts numbers 0 to 5, other series 0 to 15, which is all the four-bit
// field can hold.
uint32_t RootPortAssignmentLimit() { return GetPchSeries() == PchSeriesLp ? 6 : 16; }

uint32_t Assign(uint32_t flags, uint32_t number) {
  return InsertBits(flags, kAssignNumberLow, kAssignNumberWidth, number) | kAssignEnable;
}

void OverrideAssignment(PchRootPortConfig* r, OptionGroup o, uint32_t n) {
  const uint8_t request = o.At(kAssignmentRequest + n);
  const uint8_t number = o.At(kAssignmentNumber + n);
  if (request == kWithdraw) {
    r->flags &= ~kAssignEnable;
  } else if (request == kAssign && number < RootPortAssignmentLimit()) {
    r->flags = Assign(r->flags, number);
  }
}

}  // namespace

// With 0 for an unknown series, the USB2 enable loops do nothing, while the tables at +4 and +8
// are still written.
uint8_t GetPchUsb2PortCount() {
  switch (GetPchSeries()) {
    case PchSeriesH:
      return 16;
    case PchSeriesLp:
      return 12;
    default:
      return 0;
  }
}

void FitRootPortsToSeries(PchPolicy* p) {
  const uint32_t count = GetPchPciePortCount();
  const uint32_t word14 = GetPchSeries() == PchSeriesLp ? kLpRootPort14 : kHRootPort14;
  for (uint32_t n = 0; n < premem::kPchMaxRootPorts; ++n) {
    if (n < count) {
      p->root_ports[n].port_index = uint8_t(n);
      p->root_ports[n].field_14 = word14;
      continue;
    }
    MemZero(&p->root_ports[n], sizeof p->root_ports[n]);
    MemZero(&p->root_port_pairs[n], sizeof p->root_port_pairs[n]);
  }
}

void FitSataPorts(PchPolicy* p, uint32_t count) {
  for (uint32_t i = count; i < premem::kPchMaxSataPorts; ++i) p->sata.ports[i].word = 0;
}

void FitUsbPorts(PchPolicy* p, uint32_t usb2, uint32_t usb3) {
  for (uint32_t k = usb2; k < premem::kPchMaxUsb2Ports; ++k) p->usb.usb2[k].enable = 0;
  for (uint32_t j = usb3; j < premem::kPchMaxUsb3Ports; ++j) p->usb.usb3[j].enable = 0;
}

// "PciePwrMgmt" is read into a byte preset to 1, so only a variable that holds
// one byte 0 turns power management off. A missing PPI or variable, a larger
// variable (EFI_BUFFER_TOO_SMALL) and an empty one (the byte keeps its 1) all
// leave it on.
uint8_t ReadPciePowerManagement() {
  void* ppi = nullptr;
  // The starting value covers a missing PPI and a failed read: both end as 4.
  uint8_t value = 1;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) == pi::EFI_SUCCESS) {
    const auto* variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);
    // The buffer is one byte, so a longer variable fails to read and counts as not 0. data is
    // copied to value on success alone.
    pi::Uintn size = 1;
    uint8_t data = 1;
    if (variables->GetVariable(variables, premem::kPciePwrMgmtVariable,
                               &premem::kPlatformVariableGuid, nullptr, &size,
                               &data) == pi::EFI_SUCCESS) {
      value = data;
    }
  }
  return value != 0 ? kPowerManagementOn : 0;
}

void UpdateRootPorts(PchPolicy* p, OptionGroup o, uint16_t board_id) {
  const uint8_t pm = ReadPciePowerManagement();
  p->field_b9c = InsertBits(p->field_b9c, 0, 1, pm != 0 ? 1 : 0);
  const uint32_t count = GetPchPciePortCount();
  for (uint32_t n = 0; n < count; ++n) p->root_ports[n].field_10 = pm;
  if (board_id == premem::kFallbackBoardId) {
    for (const PortAssignment& a : kFallbackAssignments) {
      p->root_ports[a.port].flags = Assign(p->root_ports[a.port].flags, a.number);
    }
    p->field_abc = InsertBits(p->field_abc, kLanNumberLow, kAssignNumberWidth, kFallbackLanNumber) |
                   kLanAssignEnable;
  }
  for (uint32_t n = 0; n < count; ++n) OverrideAssignment(&p->root_ports[n], o, n);
}

void UpdateUsbPorts(PchPolicy* p, uint16_t board_id, uint8_t board_family) {
  FitUsbPorts(p, GetPchUsb2PortCount(), GetPchUsb3PortCount());
  if (board_family == 2) {
    for (uint32_t k = 0; k < kFamily2Entries; ++k) {
      MemCopy(p->usb.usb2[k].field_8, kFamily2Usb8, sizeof kFamily2Usb8);
    }
  } else if (board_family == 1) {
    for (premem::PchUsb2PortConfig& port : p->usb.usb2) {
      MemCopy(port.field_8, kFamily1Usb8, sizeof kFamily1Usb8);
    }
  }

  if (board_id != premem::kFallbackBoardId) return;
  for (uint32_t k = 0; k < premem::kPchMaxUsb2Ports; ++k) {
    if (kFallbackUsb2[k] != kKeep) p->usb.usb2[k].field_4 = kFallbackUsb2[k];
  }
  for (uint32_t j = 0; j < premem::kPchMaxUsb3Ports; ++j) p->usb.usb3[j].field_4 = kFallbackUsb3[j];
}

}  // namespace peim
