// The per-port blocks of PchPolicy: PCIe root ports, SATA and USB, with the
// board rules of the fallback board and the USB bytes of each board family.
#include "board/pch_series.h"
#include "foundation/pei_services.h"
#include "policy/pch/pch_policy_steps.h"
#include "premem/guids.h"
#include "premem/platform_info.h"
#include "premem/sa_inputs.h"
#include "premem/variable_ppi.h"

namespace peim {

namespace {

using premem::PchPolicy;
using premem::PchRootPortConfig;

constexpr uint32_t kRootPortDefaultFlags = 0x02000025;  // bits 0, 2, 5, 25
constexpr uint32_t kRootPortDefault20 = 0x4EA00000;     // 21-24 = 5, 25-28 = 7, bit 30
constexpr uint32_t kSataPortDefault = 0x00271F01;
constexpr uint32_t kSata898Set = 0x00001E7E;    // bits 1-6, 9-12
constexpr uint32_t kSata898Clear = 0x00000180;  // bits 7-8
constexpr uint32_t kAssignEnable = Bit(11);

// Assignment numbers of the fallback board's root ports, and of its LAN.
struct PortAssignment {
  uint8_t port;
  uint8_t number;
};
constexpr PortAssignment kFallbackAssignments[] = {{3, 1}, {4, 2}, {5, 3}, {6, 4},
                                                   {7, 5}, {8, 6}, {16, 7}};
constexpr uint8_t kFallbackLanNumber = 2;

// The byte at +4 of each USB port: defaults and the fallback board's values
// (0xFF keeps the default).
constexpr uint8_t kUsb2Default4[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0, 0};
constexpr uint8_t kUsb3Default4[10] = {0, 0, 1, 1, 2, 2, 0, 0, 0, 0};
constexpr uint8_t kKeep = 0xFF;
constexpr uint8_t kFallbackUsb2[16] = {2, 5, 4, 4, 1, 1, 8, 0, 5, 2, 8, 6, 3, 6, kKeep, kKeep};
constexpr uint8_t kFallbackUsb3[10] = {8, 1, 1, 0, 0, 8, 2, 2, 3, 8};

constexpr uint8_t kUsb2Default8[4] = {3, 2, 1, 1};
constexpr uint8_t kFamily2Usb8[4] = {7, 0, 2, 1};  // entries 0-9
constexpr uint8_t kFamily1Usb8[4] = {7, 0, 3, 0};  // every entry
constexpr uint32_t kFamily2Entries = 10;

constexpr uint8_t kPowerManagementOn = 4;

uint32_t RootPortAssignmentLimit() { return GetPchSeries() == PchSeriesLp ? 6 : 16; }

uint32_t Assign(uint32_t flags, uint32_t number) {
  return InsertBits(flags, 12, 4, number) | kAssignEnable;
}

// Single bits of a root port's flags word and the first option of each (one
// option per port), in the order they are written.
struct BitSource {
  uint8_t bit;
  uint16_t option;
};
constexpr BitSource kRootPortBits[] = {{5, 529},  {2, 409},  {1, 429},  {17, 449},
                                       {18, 229}, {19, 249}, {20, 269}, {21, 289},
                                       {22, 349}, {23, 369}, {24, 389}, {4, 489}};

void UpdateRootPortEntry(PchRootPortConfig* r, const uint8_t* o, uint32_t n, uint8_t pm) {
  r->port_index = uint8_t(n);
  uint32_t f = InsertBits(r->flags, 0, 1, o[189 + n]);
  f &= ~Bit(16);
  r->field_10 = pm;
  r->field_11 = o[509 + n];
  r->field_04 = o[469 + n];
  r->field_05 = o[549 + n];
  for (const BitSource& b : kRootPortBits) f = InsertBits(f, b.bit, 1, o[b.option + n]);
  r->flags = f;
  r->field_20 = InsertBits(InsertBits(r->field_20, 21, 4, o[569 + n]), 25, 4, o[589 + n]);
}

// Options 881+n and 901+n: 1 withdraws the assignment, 2 assigns the number
// when the series has that many.
void OverrideAssignment(PchRootPortConfig* r, const uint8_t* o, uint32_t n) {
  const uint8_t request = o[881 + n];
  if (request == 1) {
    r->flags &= ~kAssignEnable;
  } else if (request == 2 && o[901 + n] < RootPortAssignmentLimit()) {
    r->flags = Assign(r->flags, o[901 + n]);
  }
}

void UpdateSataPortWord(PchPolicy* p, const uint8_t* o, uint32_t i) {
  uint32_t w = p->sata.ports[i].word;
  w = InsertBits(w, 0, 1, o[136] == 1 ? 1 : o[66 + i]);
  w = InsertBits(w, 1, 1, o[74 + i]);
  w &= ~Bit(3);
  w = InsertBits(w, 4, 1, o[90 + i]);
  w = InsertBits(w, 6, 1, o[137 + i]);
  w = InsertBits(w, 7, 1, o[145 + i]);
  w = InsertBits(w, 8, 4, o[169 + i]);
  w = InsertBits(w, 12, 10, Option16(o, 153 + 2 * i));
  w = InsertBits(w, 5, 1, o[106 + i]);
  p->sata.ports[i].word = w;
}

}  // namespace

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

void WriteRootPortDefaults(PchPolicy* p) {
  const uint32_t count = GetPchPciePortCount();
  const uint8_t series = GetPchSeries();
  for (uint32_t n = 0; n < count; ++n) {
    PchRootPortConfig* r = &p->root_ports[n];
    r->flags = (r->flags & ~Bit(26)) | kRootPortDefaultFlags;
    r->field_10 = 4;
    r->field_11 = 3;
    r->port_index = uint8_t(n);
    r->field_12 = 1;
    if (series == PchSeriesLp) r->field_14 = 0x10031003;
    if (series == PchSeriesH) r->field_14 = 0x08460846;
    r->field_18 = 0x0202;
    r->field_1a = 60;
    r->field_1c = 0x0202;
    r->field_1e = 60;
    r->field_20 = InsertBits(InsertBits(r->field_20, 21, 4, 5), 25, 4, 7) | Bit(30);
  }
  static_assert(kRootPortDefault20 == ((5u << 21) | (7u << 25) | (1u << 30)));
  for (uint32_t n = 0; n < count; ++n) {
    p->root_port_pairs[n].first = 6;
    p->root_port_pairs[n].second = 2;
  }
}

void WriteSataDefaults(PchPolicy* p) {
  p->sata.controller |= Bit(0) | Bit(2);
  p->sata.field_850 = 0;
  const uint32_t count = GetPchSataPortCount();
  for (uint32_t i = 0; i < count; ++i) {
    // Bits 13-15 and 19-20 clear, 0, 8-12, 16-18 and 21 set.
    p->sata.ports[i].word = (p->sata.ports[i].word & ~0x0018E000u) | kSataPortDefault;
  }
  p->sata.field_898 = (p->sata.field_898 & ~kSata898Clear) | kSata898Set;
  for (premem::PchSataEntry& e : p->sata.entries) e.word = InsertBits(e.word, 8, 8, 100);
}

void WriteUsbDefaults(PchPolicy* p) {
  const uint32_t usb2 = GetPchUsb2PortCount();
  const uint32_t usb3 = GetPchUsb3PortCount();
  for (uint32_t k = 0; k < premem::kPchMaxUsb2Ports; ++k) {
    premem::PchUsb2PortConfig& port = p->usb.usb2[k];
    if (k < usb2) port.enable |= Bit(0);
    port.field_4 = kUsb2Default4[k];
    for (uint32_t b = 0; b < 4; ++b) port.field_8[b] = kUsb2Default8[b];
  }
  for (uint32_t j = 0; j < premem::kPchMaxUsb3Ports; ++j) {
    if (j < usb3) p->usb.usb3[j].enable |= Bit(0);
    p->usb.usb3[j].field_4 = kUsb3Default4[j];
  }
}

void UpdateSataPorts(PchPolicy* p, const uint8_t* o) {
  const uint32_t count = GetPchSataPortCount();
  for (uint32_t i = 0; i < count; ++i) UpdateSataPortWord(p, o, i);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t w = p->sata.ports[i].word;
    if ((w & Bit(1)) != 0) p->sata.ports[i].word = InsertBits(w, 2, 1, o[82 + i]);
  }
  uint32_t c = InsertBits(p->sata.field_898, 0, 1, o[134]);
  for (unsigned b = 1; b <= 6; ++b) c = InsertBits(c, b, 1, o[121 + b]);
  for (unsigned b = 9; b <= 12; ++b) c = InsertBits(c, b, 1, o[119 + b]);
  p->sata.field_898 = InsertBits(c, 7, 2, o[132]);
  p->sata.controller = InsertBits(p->sata.controller, 2, 1, o[135]);
  const bool entries_on = o[64] == 1 && o[65] == 1;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t e = p->sata.entries[k].word;
    p->sata.entries[k].word =
        entries_on ? InsertBits(InsertBits(e, 0, 1, o[183 + k]), 1, 5, o[186 + k]) : e & ~Bit(0);
  }
}

// "PciePwrMgmt" is read into a byte preset to 1, so only a variable that holds
// one byte 0 turns power management off. A missing PPI or variable, a larger
// variable (EFI_BUFFER_TOO_SMALL) and an empty one (the byte keeps its 1) all
// leave it on.
uint8_t ReadPciePowerManagement() {
  void* ppi = nullptr;
  uint8_t value = 1;
  if (PpiLocate(&premem::kReadOnlyVariable2PpiGuid, &ppi) == pi::EFI_SUCCESS) {
    const auto* variables = static_cast<const pi::ReadOnlyVariable2Ppi*>(ppi);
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

void UpdateRootPorts(PchPolicy* p, const uint8_t* o, uint16_t board_id) {
  const uint8_t pm = ReadPciePowerManagement();
  p->field_b9c = InsertBits(p->field_b9c, 0, 1, pm != 0 ? 1 : 0);
  const uint32_t count = GetPchPciePortCount();
  for (uint32_t n = 0; n < count; ++n) UpdateRootPortEntry(&p->root_ports[n], o, n, pm);
  for (uint32_t n = 0; n < count; ++n) {
    p->root_port_pairs[n].first = o[609 + n];
    p->root_port_pairs[n].second = o[629 + n];
  }
  if (o[670] != 0) {
    for (uint32_t k = 0; k < 5; ++k) {
      p->pairs[k].first = o[671 + k];
      p->pairs[k].second = o[676 + k];
    }
  }
  if (board_id == premem::kFallbackBoardId) {
    for (const PortAssignment& a : kFallbackAssignments) {
      p->root_ports[a.port].flags = Assign(p->root_ports[a.port].flags, a.number);
    }
    p->field_abc = InsertBits(p->field_abc, 8, 4, kFallbackLanNumber) | Bit(7);
  }
  for (uint32_t n = 0; n < count; ++n) OverrideAssignment(&p->root_ports[n], o, n);
  for (uint32_t n = 0; n < count; ++n) p->root_ports[n].field_13 = o[701 + n];
  for (uint32_t n = 0; n < count; ++n) p->root_ports[n].field_12 = o[681 + n];
}

void UpdateUsbPorts(PchPolicy* p, const uint8_t* o, uint16_t board_id, uint8_t board_family) {
  p->usb.controller = InsertBits(InsertBits(p->usb.controller, 0, 1, o[59]), 1, 1, o[60]);
  const uint32_t usb2 = GetPchUsb2PortCount();
  const uint32_t usb3 = GetPchUsb3PortCount();
  for (uint32_t k = 0; k < usb2; ++k) {
    p->usb.usb2[k].enable = InsertBits(p->usb.usb2[k].enable, 0, 1, o[33 + k] == 1 ? 1 : 0);
  }
  for (uint32_t j = 0; j < usb3; ++j) {
    p->usb.usb3[j].enable = InsertBits(p->usb.usb3[j].enable, 0, 1, o[49 + j] == 1 ? 1 : 0);
  }
  p->usb.field_a78 = InsertBits(p->usb.field_a78, 0, 1, o[61]);
  p->usb.field_a7c = InsertBits(p->usb.field_a7c, 0, 1, o[62]);
  p->usb.field_a74 = InsertBits(p->usb.field_a74, 0, 1, o[63] == 1 ? 1 : 0);

  if (board_family == 2) {
    for (uint32_t k = 0; k < kFamily2Entries; ++k) {
      for (uint32_t b = 0; b < 4; ++b) p->usb.usb2[k].field_8[b] = kFamily2Usb8[b];
    }
  } else if (board_family == 1) {
    for (premem::PchUsb2PortConfig& port : p->usb.usb2) {
      for (uint32_t b = 0; b < 4; ++b) port.field_8[b] = kFamily1Usb8[b];
    }
  }

  if (board_id != premem::kFallbackBoardId) return;
  for (uint32_t k = 0; k < premem::kPchMaxUsb2Ports; ++k) {
    if (kFallbackUsb2[k] != kKeep) p->usb.usb2[k].field_4 = kFallbackUsb2[k];
  }
  for (uint32_t j = 0; j < premem::kPchMaxUsb3Ports; ++j) p->usb.usb3[j].field_4 = kFallbackUsb3[j];
}

}  // namespace peim
