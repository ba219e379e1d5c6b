// CreatePchPolicy and UpdatePchPolicy: the record's header and general
// fields, and the order in which the port blocks and the lane tuning are
// filled.
#include "board/pch_series.h"
#include "config/build_config.h"
#include "config/pch_options.h"
#include "config/sa_options.h"
#include "foundation/hob.h"
#include "foundation/memory_ops.h"
#include "foundation/pei_services.h"
#include "foundation/pmc.h"
#include "foundation/register_access.h"
#include "foundation/registers/decode5.h"
#include "foundation/registers/pmc_window.h"
#include "policy/option_fields.h"
#include "policy/pch/pch_policy_steps.h"
#include "policy/policy_steps.h"
#include "premem/memory_map.h"
#include "premem/platform_info.h"

namespace peim {

namespace {

using premem::PchInterruptEntry;
using premem::PchPolicy;

constexpr uint8_t kRevision = 18;
constexpr uint32_t kLpcIdentification = 0x72708086;
constexpr uint16_t kSmbusIoBase = uint16_t(premem::kSmbusIoWindow.base);

// Legacy interrupt routing, device:function pin irq.
constexpr PchInterruptEntry kInterrupts[] = {
    {31, 3, 1, 16}, {31, 4, 1, 16}, {31, 6, 1, 16}, {31, 7, 1, 16}, {30, 0, 1, 20}, {30, 1, 2, 21},
    {30, 2, 3, 22}, {30, 3, 4, 23}, {30, 4, 2, 21}, {30, 5, 3, 22}, {30, 6, 4, 23}, {29, 0, 1, 16},
    {29, 1, 2, 17}, {29, 2, 3, 18}, {29, 3, 4, 19}, {29, 4, 1, 16}, {29, 5, 2, 17}, {29, 6, 3, 18},
    {29, 7, 4, 19}, {28, 0, 1, 16}, {28, 1, 2, 17}, {28, 2, 3, 18}, {28, 3, 4, 19}, {28, 4, 1, 16},
    {28, 5, 2, 17}, {28, 6, 3, 18}, {28, 7, 4, 19}, {27, 0, 1, 16}, {27, 1, 2, 17}, {27, 2, 3, 18},
    {27, 3, 4, 19}, {25, 0, 1, 32}, {23, 0, 1, 16}, {22, 0, 1, 16}, {22, 1, 2, 17}, {22, 2, 3, 18},
    {22, 3, 4, 19}, {22, 4, 1, 16}, {21, 0, 1, 16}, {21, 1, 2, 17}, {21, 2, 3, 18}, {21, 3, 4, 19},
    {20, 0, 1, 16}, {20, 1, 2, 17}, {20, 2, 3, 18}, {20, 3, 1, 16}, {19, 0, 1, 20},
};
static_assert(sizeof(kInterrupts) / sizeof(kInterrupts[0]) == 47);
// The LP series has two more functions on device 25.
constexpr PchInterruptEntry kLpInterrupts[] = {{25, 1, 2, 33}, {25, 2, 3, 34}};

constexpr uint8_t kDefaultCf4[8] = {11, 10, 11, 11, 11, 11, 11, 11};
constexpr uint8_t kDefaultAcc[4] = {0xA0, 0xA2, 0xA4, 0xA6};
constexpr uint8_t kUpdatedAcc[4] = {0xA2, 0xA0, 0xA2, 0xA0};
constexpr uint16_t kDefaultPairs[5] = {0x0206, 0x0204, 0x0208, 0x0202, 0x020A};

// Size codes of 0xD04 and 0xD08; codes from 8 on leave the field unchanged.
constexpr uint32_t kSizeCodes[8] = {0,          0x00100000, 0x00800000, 0x04000000,
                                    0x08000000, 0x10000000, 0x20000000, 0x40000000};

uint32_t SizeCode(uint32_t field, uint8_t option) {
  return option < 8 ? kSizeCodes[option] : field;
}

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

void UpdateLan(PchPolicy* p, const uint8_t* pch) {
  if (!LanUsable()) {
    p->field_abc &= ~Bit(0);
    return;
  }
  p->field_abc = InsertBits(p->field_abc, 0, 1, pch[8]);
  p->field_abc = InsertBits(p->field_abc, 2, 1, pch[14]);
}

void WriteGeneralDefaults(PchPolicy* p) {
  p->usb.field_a78 &= ~Bit(0);
  p->usb.field_a7c &= ~Bit(0);
  p->usb.field_a74 &= ~Bit(0);
  p->field_a98 |= Bit(24);
  p->field_aa0 |= Bit(0);
  p->field_abc |= Bit(0) | Bit(1);
  p->field_ac4 |= Bit(0);
  p->field_aa8 = (p->field_aa8 & ~0xBD01u) | 0x4206;  // bits 1, 2, 9, 14
  p->field_ab8 = 600;
  p->field_aac = (p->field_aac & ~Bit(0)) | Bit(1);
  p->smbus_io_base = kSmbusIoBase;
  p->field_a9c = 2;
  p->field_aa4 = uint32_t(premem::kHpetWindow.base);
  p->field_acb = 4;
  MemCopy(p->field_acc, kDefaultAcc, sizeof kDefaultAcc);

  p->field_b4c |= 0x7;
  p->field_b50 = (p->field_b50 & ~Bit(1)) | Bit(0) | Bit(2);
  p->field_b54 |= Bit(30) | Bit(31);
  p->field_b5c |= Bit(1);
  p->field_b60 |= Bit(22);
  p->field_b68 |= 0x3;
  p->field_b6c |= 0x3;
  p->field_b78 |= 0x17;
  p->field_b7c |= Bit(1) | Bit(6);
  p->field_b84 = 2;
  p->field_b88 = 4;
  p->field_b8c = 3;
  p->field_b90 = 3;
  p->field_b94 |= Bit(2) | Bit(8) | Bit(11);
  p->field_b99 = 0xFF;
  p->field_b9c |= Bit(0);
  p->field_bb8 |= Bit(0);
  p->field_bbc = 0;
  p->field_bc0 = 0;
  MemFill(p->field_bc8, 11, 2);
  p->field_bc8[11] = 1;
  p->field_be0 = (p->field_be0 & ~Bit(0)) | Bit(1);
}

void WriteInterruptDefaults(PchPolicy* p) {
  p->interrupt_count = sizeof(kInterrupts) / sizeof(kInterrupts[0]);
  MemCopy(p->interrupts, kInterrupts, sizeof kInterrupts);
  if (GetPchSeries() == PchSeriesLp) {
    MemCopy(&p->interrupts[p->interrupt_count], kLpInterrupts, sizeof kLpInterrupts);
    p->interrupt_count += 2;
  }
  MemCopy(p->field_cf4, kDefaultCf4, sizeof kDefaultCf4);
}

void WriteLateDefaults(PchPolicy* p) {
  p->field_d0c = (p->field_d0c & ~Bit(1)) | Bit(0);
  p->field_d50 |= Bit(1);
  p->field_abc |= Bit(1);
  p->field_d58 |= 0xF;
  p->field_d10 |= Bit(0);
  p->field_d1c |= Bit(0);
  p->field_d54 |= Bit(0);
  p->sata.controller |= Bit(3);
  p->field_d5c = (p->field_d5c & ~0x04A52111u) | 0x035ADEEE;
  p->field_d60 = 0xA9AA;
  p->field_d66 = 0xCCCC;
  p->field_d14 = (p->field_d14 & ~(Bit(1) | Bit(22) | Bit(24))) | Bit(0) | Bit(23);
}

// Fields of a word from options: {low bit, width, option}.
constexpr OptionField kAa8Fields[] = {{0, 2, 1002},  {2, 1, 1003}, {3, 1, 1006},  {4, 2, 1007},
                                      {6, 1, 1008},  {8, 4, 1009}, {12, 4, 1010}, {16, 1, 1011},
                                      {17, 1, 1004}, {18, 1, 1005}};
constexpr OptionField kAacFields[] = {{0, 2, 1014}, {2, 1, 1015}, {3, 1, 1016}};

// 0xAA8 .. 0xAB4.
void UpdateAa8(PchPolicy* p, const uint8_t* o) {
  p->field_aa8 = InsertOptionFields(p->field_aa8, o, kAa8Fields);
  if ((p->field_aa8 & Bit(17)) != 0) {
    p->field_aac &= ~0xFu;
  } else {
    p->field_aac = InsertOptionFields(p->field_aac, o, kAacFields);
  }
  for (unsigned k = 0; k < 9; ++k) {
    if (o[1017 + k] != 0) p->field_ab0 |= Bit(k);
  }
  for (unsigned k = 0; k < 32; ++k) {
    if (o[1026 + k] != 0) p->field_ab4 |= Bit(k);
  }
}

void UpdateB4c(PchPolicy* p, const PchPolicySources& s) {
  if (s.platform[240] != 0) p->field_b4c |= Bit(3) | Bit(4);
  const bool on = s.sa[400] != 0 && (s.sa[402] != 0 || s.sa[403] != 0);
  if (on) {
    p->field_b64 |= Bit(0);
    p->field_b68 |= 0x7;
    p->field_b6c = (p->field_b6c & ~Bit(2)) | 0x3;
  } else {
    p->field_b64 &= ~Bit(0);
  }
  uint32_t w = InsertBits(p->field_a98, 24, 1, s.pch[1058]);
  w |= Bit(0);
  w = InsertBits(w, 8, 8, 0xF0);
  w = InsertBits(w, 16, 5, 0x1F);
  w &= ~(Bit(21) | Bit(22) | Bit(23));
  p->field_a98 = w;
}

// Entries 0-10 of 0xBC8 map option 0 -> 0, 1 -> 2, 2 -> 1; entry 11 is
// taken as it is.
void MapEntries(PchPolicy* p, const uint8_t* o) {
  constexpr uint8_t kMapped[3] = {0, 2, 1};
  for (unsigned k = 0; k < 11; ++k) {
    if (o[1084 + k] < 3) p->field_bc8[k] = kMapped[o[1084 + k]];
  }
  p->field_bc8[11] = o[1095];
}

// Entry 7 + v takes 4 for v = PCH option 7; only v = 1..4 name an entry of
// the array (8..11), so other values leave the entries and 0xBE0 as they are.
void MapEntriesBySeries(PchPolicy* p, const uint8_t* o) {
  if (GetPchSeries() == PchSeriesH) {
    p->field_bc8[4] = 0;
    p->field_bc8[5] = 0;
  }
  const uint8_t v = o[7];
  if (v == 0 || v > 4) return;
  p->field_bc8[7 + v] = 4;
  p->field_be0 = InsertBits(p->field_be0, 0, 2, uint32_t(v - 1) & 3) | Bit(2);
}

void UpdateEntries(PchPolicy* p, const uint8_t* o) {
  MapEntries(p, o);
  p->field_cfc = o[1096];
  MemCopy(p->field_bd4, &o[1101], sizeof p->field_bd4);
  p->field_bda = o[1107];
  p->field_bdb = 0;
  MemCopy(p->field_bdc, &o[1109], sizeof p->field_bdc);
  MapEntriesBySeries(p, o);
}

constexpr OptionField kB7cFields[] = {{1, 1, 12}, {4, 1, 15}, {5, 1, 16}, {6, 1, 4}};
// Bits 3-5 are cleared.
constexpr OptionField kB94Fields[] = {{2, 1, 13}, {6, 1, 18}, {7, 1, 5}, {9, 1, 19}};

void UpdateB80(PchPolicy* p, const uint8_t* o) {
  p->field_b80 = o[3];
  p->field_b7c = InsertOptionFields(p->field_b7c, o, kB7cFields);
  p->field_b94 = InsertOptionFields(p->field_b94, o, kB94Fields) & ~(0x7u << 3);
  p->field_b78 |= 0x7;
  p->field_b99 = o[29];
  p->field_008 = kLpcIdentification;
  p->field_b50 = (p->field_b50 & ~Bit(1)) | Bit(0) | Bit(2);
}

// The three 9-bit fields are 16-bit options.
constexpr OptionField kB54Fields[] = {{0, 9, 1116},  {9, 9, 1118},  {18, 9, 1120}, {27, 1, 1122},
                                      {28, 1, 1123}, {29, 1, 1124}, {30, 1, 1115}, {31, 1, 1059}};
constexpr OptionField kB5cFields[] = {{0, 1, 1130},  {1, 1, 1125},  {8, 2, 1126},
                                      {10, 2, 1127}, {12, 2, 1128}, {14, 2, 1129}};
constexpr OptionField kB60Fields[] = {{0, 2, 1132},  {2, 2, 1133},  {4, 2, 1134},  {6, 2, 1135},
                                      {8, 2, 1138},  {10, 2, 1139}, {12, 2, 1140}, {14, 2, 1141},
                                      {16, 2, 1136}, {18, 1, 1137}, {19, 2, 1142}, {21, 1, 1143},
                                      {22, 1, 1131}};

void UpdateB54(PchPolicy* p, const uint8_t* o) {
  p->field_b54 = InsertOptionFields(p->field_b54, o, kB54Fields);
  p->field_b5c = InsertOptionFields(p->field_b5c, o, kB5cFields);
  p->field_b60 = InsertOptionFields(p->field_b60, o, kB60Fields);

  p->field_bb8 |= Bit(0);
  p->field_bc0 = 0;
  p->field_bbc = o[27] != 0 ? 1 : 0;
  p->field_d10 = InsertBits(p->field_d10, 0, 1, o[28]);
}

void UpdateD14(PchPolicy* p, const uint8_t* o) {
  uint32_t w = InsertBits(p->field_d14, 0, 2, o[1061]);
  w = InsertBits(w, 22, 3, o[1064] != 0 ? 2 : 0);
  w = InsertBits(w, 2, 1, o[1062]);
  if ((w & 0x3) == 1 && (w & Bit(2)) != 0) {
    w = InsertBits(w, 19, 3, o[1063]);
    w |= Bit(3);
  }
  p->field_d14 = w;
}

void UpdateD1c(PchPolicy* p, const uint8_t* o) {
  uint32_t w = p->field_d1c;
  for (unsigned k = 0; k < 16; ++k) w = InsertBits(w, k, 1, o[1066 + k]);
  const uint8_t series = GetPchSeries();
  if (series == PchSeriesH && p->field_bc8[2] != 0) w &= ~Bit(2);
  if (p->field_bc8[9] != 0) w &= ~Bit(3);
  if ((series == PchSeriesLp && p->field_bc8[5] != 0) ||
      (series == PchSeriesH && p->field_bc8[3] != 0)) {
    w &= ~Bit(6);
  }
  p->field_d1c = w;
}

void UpdateLate(PchPolicy* p, const uint8_t* o) {
  p->field_d58 &= ~0x7Fu;
  p->field_d5c &= ~0x07FFFFFFu;
  MemZero(p->field_d62, sizeof p->field_d62);
  p->field_d60 = 0;
  p->field_d0c = InsertBits(InsertBits(p->field_d0c, 0, 2, o[1060]), 2, 4, 0);
  p->field_d66 = 0;
  UpdateD14(p, o);
  UpdateD1c(p, o);
  p->field_d00 = InsertBits(p->field_d00, 0, 2, o[1112]);
  p->field_d04 = SizeCode(p->field_d04, o[1113]);
  p->field_d08 = SizeCode(p->field_d08, o[1114]);
}

// The call into PchExtensionPpi; its outputs are not used. False when the
// PPI is absent (nothing called).
bool RunExtension(PchPolicy* p, pi::Status* status) {
  for (premem::PchEntry8& e : p->field_d20) e.word = (e.word & ~Bit(1)) | Bit(0);
  void* ppi = nullptr;
  if (PpiLocate(&premem::kPchExtensionPpiGuid, &ppi) != pi::EFI_SUCCESS) return false;
  const auto* extension = static_cast<const premem::PchExtensionPpi*>(ppi);
  uint32_t out0 = 0;
  uint32_t out1 = 0;
  *status = extension->configure(extension, 1, &out0, &out1);
  return true;
}

constexpr OptionField k838Fields[] = {{6, 1, 177}, {7, 1, 180}, {9, 1, 181}, {10, 1, 669}};

}  // namespace

void WritePchPolicyDefaults(PchPolicy* p) {
  p->field_838 |= Bit(10);
  p->revision = kRevision;
  p->field_002 = uint16_t(premem::kAcpiIoBlock.base);
  p->field_008 = kLpcIdentification;
  WriteRootPortDefaults(p);
  for (unsigned k = 0; k < 5; ++k) {
    p->pairs[k].first = uint8_t(kDefaultPairs[k]);
    p->pairs[k].second = uint8_t(kDefaultPairs[k] >> 8);
  }
  WriteSataDefaults(p);
  WriteUsbDefaults(p);
  WriteGeneralDefaults(p);
  WriteInterruptDefaults(p);
  WriteLateDefaults(p);
  p->field_cfc = 14;
  p->field_cfd = 9;
  p->field_cfe = 9;
  MemFill(p->field_d62, sizeof p->field_d62, 0xBB);
}

pi::Status UpdatePchPolicyFrom(PchPolicy* p, const PchPolicySources& s) {
  const uint8_t* o = s.pch;
  // The main sequence publishes the board identity before the policies are
  // built; should it be missing, no board rule applies.
  premem::PlatformInfoRecord board = {};
  void* info = nullptr;
  if (FindPlatformInfo(&info) == pi::EFI_SUCCESS) MemCopy(&board, info, sizeof board);

  p->field_001 = o[25];
  p->field_d54 = InsertBits(p->field_d54, 0, 1, o[26]);
  UpdateLan(p, o);

  p->field_ac4 |= Bit(0);
  p->sata.controller = InsertBits(p->sata.controller, 0, 1, o[64]);
  p->field_b94 = InsertBits(p->field_b94, 0, 1, o[17]);
  p->field_00c = InsertBits(p->field_00c, 0, 1, o[20]);
  p->smbus_io_base = kSmbusIoBase;
  p->field_acb = 4;
  MemCopy(p->field_acc, kUpdatedAcc, sizeof kUpdatedAcc);
  p->field_ac4 |= Bit(3);
  p->sata.field_850 = o[65];

  UpdateSataPorts(p, o);

  p->field_838 = InsertOptionFields(p->field_838, o, k838Fields);

  UpdateRootPorts(p, o, board.board_id);
  UpdateAa8(p, o);
  UpdateB4c(p, s);
  UpdateEntries(p, o);
  UpdateB80(p, o);
  UpdateB54(p, o);
  UpdateUsbPorts(p, o, board.board_id, board.board_family);
  UpdateLate(p, o);

  pi::Status result = pi::EFI_SUCCESS;
  if (s.platform[244] == 1 && !RunExtension(p, &result)) return pi::EFI_DEVICE_ERROR;
  p->field_aa0 = InsertBits(p->field_aa0, 0, 1, o[23]);
  ApplyLaneTuning(board.board_id, o, p);
  return result;
}

pi::Status CreatePchPolicy(void** handle) {
  auto* policy = static_cast<PchPolicy*>(PoolAllocateZeroed(sizeof(PchPolicy)));
  if (policy == nullptr) return pi::EFI_OUT_OF_RESOURCES;
  WritePchPolicyDefaults(policy);
  *handle = policy;
  return pi::EFI_SUCCESS;
}

pi::Status UpdatePchPolicy(void* record) {
  // Filled member by member: an initialized aggregate of addresses would be
  // a writable template in the image.
  PchPolicySources sources;
  sources.pch = ActivePchOptions();
  sources.sa = ActiveSaOptions();
  sources.platform = ActivePlatformOptions();
  return UpdatePchPolicyFrom(static_cast<PchPolicy*>(record), sources);
}

}  // namespace peim
