// The build-time part of PchPolicy: the defaults and every field that comes
// from the option groups alone, written for every port the record has room
// for (but each root port's own number: the ports are alike without it, and
// their template is one repeat). It depends on nothing but the options, so over the image's
// constant options it is computed when the image is compiled (the record template of
// policy/policy_templates.h) and the host build evaluates it over the options
// a boot reads; CreatePchPolicy and UpdatePchPolicy then apply the run-time
// part: the ports the series has, the board, "PciePwrMgmt" and the hardware.
#pragma once

#include <stdint.h>

#include "foundation/bits.h"
#include "policy/option_fields.h"
#include "premem/memory_map.h"
#include "premem/pch_policy.h"

namespace peim {

// The option groups the PCH policy reads.
struct PchPolicySources {
  OptionGroup pch;       // PchOptions
  OptionGroup sa;        // SaOptions
  OptionGroup platform;  // PlatformOptions
};

namespace pch_fill {

using premem::PchPolicy;
using premem::PchRootPortConfig;

constexpr uint32_t Bit(unsigned n) { return 1u << n; }
// `word` with the bits of `clear` cleared and those of `set` set.
constexpr uint32_t ClearSet(uint32_t word, uint32_t clear, uint32_t set) {
  return (word & ~clear) | set;
}

inline constexpr uint8_t kRevision = 18;
inline constexpr uint32_t kLpcIdentification = 0x72708086;
inline constexpr uint16_t kSmbusIoBase = uint16_t(premem::kSmbusIoWindow.base);

// Legacy interrupt routing, device:function pin irq.
inline constexpr premem::PchInterruptEntry kInterrupts[] = {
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

inline constexpr uint8_t kDefaultCf4[8] = {11, 10, 11, 11, 11, 11, 11, 11};
inline constexpr uint8_t kDefaultAcc[4] = {0xA0, 0xA2, 0xA4, 0xA6};
inline constexpr uint8_t kUpdatedAcc[4] = {0xA2, 0xA0, 0xA2, 0xA0};
inline constexpr uint16_t kDefaultPairs[5] = {0x0206, 0x0204, 0x0208, 0x0202, 0x020A};

// Root ports, SATA and USB ports.
inline constexpr uint32_t kRootPortDefaultFlags = 0x02000025;  // bits 0, 2, 5, 25
inline constexpr uint32_t kRootPortDefault20 = 0x4EA00000;     // 21-24 = 5, 25-28 = 7, bit 30
static_assert(kRootPortDefault20 == ((5u << 21) | (7u << 25) | (1u << 30)));
inline constexpr uint32_t kSataPortDefault = 0x00271F01;       // 0, 8-12, 16-18 and 21 set
inline constexpr uint32_t kSataPortDefaultClear = 0x0018E000;  // 13-15 and 19-20 clear
inline constexpr uint32_t kSata898Set = 0x00001E7E;            // bits 1-6, 9-12
inline constexpr uint32_t kSata898Clear = 0x00000180;          // bits 7-8
inline constexpr uint8_t kUsb2Default4[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0, 0};
inline constexpr uint8_t kUsb3Default4[10] = {0, 0, 1, 1, 2, 2, 0, 0, 0, 0};
inline constexpr uint8_t kUsb2Default8[4] = {3, 2, 1, 1};

// Size codes of 0xD04 and 0xD08; codes from 8 on leave the field unchanged.
inline constexpr uint32_t kSizeCodes[8] = {0,          0x00100000, 0x00800000, 0x04000000,
                                           0x08000000, 0x10000000, 0x20000000, 0x40000000};

// ---- The option rows: {low bit, width, option[, stride, test]} ----

// A root port's flags word, port n reading option + n.
inline constexpr OptionField kRootPortFlags[] = {
    {0, 1, 189, 1},  {5, 1, 529, 1},  {2, 1, 409, 1},  {1, 1, 429, 1},  {17, 1, 449, 1},
    {18, 1, 229, 1}, {19, 1, 249, 1}, {20, 1, 269, 1}, {21, 1, 289, 1}, {22, 1, 349, 1},
    {23, 1, 369, 1}, {24, 1, 389, 1}, {4, 1, 489, 1}};
inline constexpr OptionField kRootPortWord20[] = {{21, 4, 569, 1}, {25, 4, 589, 1}};
inline constexpr OptionByte<PchRootPortConfig> kRootPortBytes[] = {
    {&PchRootPortConfig::field_11, 509, 1},
    {&PchRootPortConfig::field_04, 469, 1},
    {&PchRootPortConfig::field_05, 549, 1},
};
// Written after the board's assignments.
inline constexpr OptionByte<PchRootPortConfig> kRootPortLateBytes[] = {
    {&PchRootPortConfig::field_13, 701, 1},
    {&PchRootPortConfig::field_12, 681, 1},
};
inline constexpr OptionByte<premem::PchBytePair> kRootPortPairs[] = {
    {&premem::PchBytePair::first, 609, 1},
    {&premem::PchBytePair::second, 629, 1},
};
// The five pairs, when option 670 is set.
inline constexpr uint16_t kPairsSelect = 670;
inline constexpr OptionByte<premem::PchBytePair> kPairs[] = {
    {&premem::PchBytePair::first, 671, 1},
    {&premem::PchBytePair::second, 676, 1},
};

// A SATA port's word, port i; bit 0 is on for every port when option 136 is 1.
inline constexpr uint16_t kSataAllPortsOn = 136;
inline constexpr OptionField kSataPortWord[] = {{1, 1, 74, 1},  {4, 1, 90, 1},  {6, 1, 137, 1},
                                                {7, 1, 145, 1}, {8, 4, 169, 1}, {12, 10, 153, 2},
                                                {5, 1, 106, 1}};
inline constexpr OptionField kSataPortBit0[] = {{0, 1, 66, 1}};
// Bit 2 of ports 0-2, taken only where bit 1 is set.
inline constexpr OptionField kSataPortBit2[] = {{2, 1, 82, 1}};
inline constexpr OptionField kSata898[] = {{0, 1, 134},  {1, 1, 122},  {2, 1, 123},  {3, 1, 124},
                                           {4, 1, 125},  {5, 1, 126},  {6, 1, 127},  {9, 1, 128},
                                           {10, 1, 129}, {11, 1, 130}, {12, 1, 131}, {7, 2, 132}};
inline constexpr OptionField kSataControllerBit2[] = {{2, 1, 135}};
// The three SATA entries, used when options 64 and 65 are both 1.
inline constexpr uint16_t kSataEntriesOn[] = {64, 65};
inline constexpr OptionField kSataEntry[] = {{0, 1, 183, 1}, {1, 5, 186, 1}};

inline constexpr OptionField kUsbController[] = {{0, 1, 59}, {1, 1, 60}};
inline constexpr OptionField kUsb2Enable[] = {{0, 1, 33, 1, OptionTest::kIsOne}};
inline constexpr OptionField kUsb3Enable[] = {{0, 1, 49, 1, OptionTest::kIsOne}};
inline constexpr OptionField kUsbA78[] = {{0, 1, 61}};
inline constexpr OptionField kUsbA7C[] = {{0, 1, 62}};
inline constexpr OptionField kUsbA74[] = {{0, 1, 63, 0, OptionTest::kIsOne}};

inline constexpr OptionByte<PchPolicy> kHeaderBytes[] = {
    {&PchPolicy::field_001, 25, 0},
};
inline constexpr OptionField kD54[] = {{0, 1, 26}};
inline constexpr OptionField kSataControllerEnable[] = {{0, 1, 64}};
inline constexpr OptionField kB94Bit0[] = {{0, 1, 17}};
inline constexpr OptionField k00c[] = {{0, 1, 20}};
inline constexpr uint16_t kSata850 = 65;
inline constexpr OptionField k838[] = {{6, 1, 177}, {7, 1, 180}, {9, 1, 181}, {10, 1, 669}};

inline constexpr OptionField kAa8[] = {{0, 2, 1002},  {2, 1, 1003}, {3, 1, 1006},  {4, 2, 1007},
                                       {6, 1, 1008},  {8, 4, 1009}, {12, 4, 1010}, {16, 1, 1011},
                                       {17, 1, 1004}, {18, 1, 1005}};
// Taken only while bit 17 of 0xAA8 is clear; else bits 0-3 are cleared.
inline constexpr OptionField kAac[] = {{0, 2, 1014}, {2, 1, 1015}, {3, 1, 1016}};
// Bit k is set when option first + k is not 0 (never cleared).
struct OptionBitSet {
  uint16_t first;
  uint8_t count;
};
inline constexpr OptionBitSet kAb0 = {1017, 9};
inline constexpr OptionBitSet kAb4 = {1026, 32};

// Platform option 240 selects bits 3-4 of 0xB4C; SA options 400, 402 and 403
// the bits of 0xB64-0xB6C.
inline constexpr uint16_t kPlatformB4cExtras = 240;
inline constexpr uint16_t kSaB64Enable = 400;
inline constexpr uint16_t kSaB64Either[] = {402, 403};
inline constexpr OptionField kA98Bit24[] = {{24, 1, 1058}};

// 0xBC8 entries 0-10: option 0 -> 0, 1 -> 2, 2 -> 1; entry 11 as it is.
inline constexpr uint16_t kBc8Map = 1084;
inline constexpr uint16_t kBc8Entry11 = 1095;
inline constexpr uint16_t kCfc = 1096;
inline constexpr uint16_t kBd4 = 1101;  // 6 bytes
inline constexpr uint16_t kBda = 1107;
inline constexpr uint16_t kBdc = 1109;  // 3 bytes
// Entry 7 + v of 0xBC8 takes 4 for v = PCH option 7 in 1..4.
inline constexpr uint16_t kBc8Select = 7;

inline constexpr OptionField kB7c[] = {{1, 1, 12}, {4, 1, 15}, {5, 1, 16}, {6, 1, 4}};
// Bits 3-5 are cleared after these.
inline constexpr OptionField kB94[] = {{2, 1, 13}, {6, 1, 18}, {7, 1, 5}, {9, 1, 19}};
inline constexpr OptionField kB80[] = {{0, 8, 3}};
inline constexpr OptionByte<PchPolicy> kB99[] = {{&PchPolicy::field_b99, 29, 0}};

// The three 9-bit fields are 16-bit options.
inline constexpr OptionField kB54[] = {{0, 9, 1116},  {9, 9, 1118},  {18, 9, 1120}, {27, 1, 1122},
                                       {28, 1, 1123}, {29, 1, 1124}, {30, 1, 1115}, {31, 1, 1059}};
inline constexpr OptionField kB5c[] = {{0, 1, 1130},  {1, 1, 1125},  {8, 2, 1126},
                                       {10, 2, 1127}, {12, 2, 1128}, {14, 2, 1129}};
inline constexpr OptionField kB60[] = {{0, 2, 1132},  {2, 2, 1133},  {4, 2, 1134},  {6, 2, 1135},
                                       {8, 2, 1138},  {10, 2, 1139}, {12, 2, 1140}, {14, 2, 1141},
                                       {16, 2, 1136}, {18, 1, 1137}, {19, 2, 1142}, {21, 1, 1143},
                                       {22, 1, 1131}};
inline constexpr OptionField kBbc[] = {{0, 1, 27, 0, OptionTest::kNonZero}};
inline constexpr OptionField kD10[] = {{0, 1, 28}};

inline constexpr OptionField kD0c[] = {{0, 2, 1060}};
// 0xD14: bits 0-1, 22-24 (2 when option 1064 is set, else 0: bit 22 is
// cleared) and 2; bits 19-21 and bit 3 only when bits 0-1 are 1 and bit 2 is
// set.
inline constexpr OptionField kD14[] = {
    {0, 2, 1061}, {23, 2, 1064, 0, OptionTest::kNonZero}, {2, 1, 1062}};
inline constexpr OptionField kD14Extra[] = {{19, 3, 1063}};
// 0xD1C bits 0-15, bit k from option 1066 + k.
inline constexpr OptionField kD1c[] = {{0, 1, 1066},  {1, 1, 1067},  {2, 1, 1068},  {3, 1, 1069},
                                       {4, 1, 1070},  {5, 1, 1071},  {6, 1, 1072},  {7, 1, 1073},
                                       {8, 1, 1074},  {9, 1, 1075},  {10, 1, 1076}, {11, 1, 1077},
                                       {12, 1, 1078}, {13, 1, 1079}, {14, 1, 1080}, {15, 1, 1081}};
inline constexpr OptionField kD00[] = {{0, 2, 1112}};
inline constexpr uint16_t kD04SizeCode = 1113;
inline constexpr uint16_t kD08SizeCode = 1114;

// Platform option 244 = 1 asks for the call into PchExtensionPpi.
inline constexpr uint16_t kPlatformExtension = 244;
// 0xAA0 bit 0, written after that call.
inline constexpr OptionField kAa0[] = {{0, 1, 23}};

// ---- The fills ----

template <typename T, size_t N>
constexpr void CopyArray(T (&to)[N], const T (&from)[N]) {
  for (size_t i = 0; i < N; ++i) to[i] = from[i];
}

constexpr void CopyOptionRun(uint8_t* to, OptionGroup o, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = o.At(first + i);
}

constexpr void WriteRootPortDefaults(PchPolicy& p) {
  for (uint32_t n = 0; n < premem::kPchMaxRootPorts; ++n) {
    PchRootPortConfig& r = p.root_ports[n];
    r.flags = ClearSet(r.flags, Bit(26), kRootPortDefaultFlags);
    r.field_10 = 4;
    r.field_11 = 3;
    r.field_12 = 1;
    r.field_18 = 0x0202;
    r.field_1a = 60;
    r.field_1c = 0x0202;
    r.field_1e = 60;
    r.field_20 = InsertBits(InsertBits(r.field_20, 21, 4, 5), 25, 4, 7) | Bit(30);
    p.root_port_pairs[n].first = 6;
    p.root_port_pairs[n].second = 2;
  }
}

constexpr void WriteSataDefaults(PchPolicy& p) {
  p.sata.controller |= Bit(0) | Bit(2);
  p.sata.field_850 = 0;
  for (premem::PchSataPortConfig& port : p.sata.ports) {
    port.word = ClearSet(port.word, kSataPortDefaultClear, kSataPortDefault);
  }
  p.sata.field_898 = ClearSet(p.sata.field_898, kSata898Clear, kSata898Set);
  for (premem::PchSataEntry& e : p.sata.entries) e.word = InsertBits(e.word, 8, 8, 100);
}

constexpr void WriteUsbDefaults(PchPolicy& p) {
  for (uint32_t k = 0; k < premem::kPchMaxUsb2Ports; ++k) {
    premem::PchUsb2PortConfig& port = p.usb.usb2[k];
    port.enable |= Bit(0);
    port.field_4 = kUsb2Default4[k];
    CopyArray(port.field_8, kUsb2Default8);
  }
  for (uint32_t j = 0; j < premem::kPchMaxUsb3Ports; ++j) {
    p.usb.usb3[j].enable |= Bit(0);
    p.usb.usb3[j].field_4 = kUsb3Default4[j];
  }
}

constexpr void WriteGeneralDefaults(PchPolicy& p) {
  p.usb.field_a78 &= ~Bit(0);
  p.usb.field_a7c &= ~Bit(0);
  p.usb.field_a74 &= ~Bit(0);
  p.field_a98 |= Bit(24);
  p.field_aa0 |= Bit(0);
  p.field_abc |= Bit(0) | Bit(1);
  p.field_ac4 |= Bit(0);
  p.field_aa8 = ClearSet(p.field_aa8, 0xBD01u, Bit(1) | Bit(2) | Bit(9) | Bit(14));
  p.field_ab8 = 600;
  p.field_aac = ClearSet(p.field_aac, Bit(0), Bit(1));
  p.smbus_io_base = kSmbusIoBase;
  p.field_a9c = 2;
  p.field_aa4 = uint32_t(premem::kHpetWindow.base);
  p.field_acb = 4;
  CopyArray(p.field_acc, kDefaultAcc);

  p.field_b4c |= 0x7;
  p.field_b50 = ClearSet(p.field_b50, Bit(1), Bit(0) | Bit(2));
  p.field_b54 |= Bit(30) | Bit(31);
  p.field_b5c |= Bit(1);
  p.field_b60 |= Bit(22);
  p.field_b68 |= 0x3;
  p.field_b6c |= 0x3;
  p.field_b78 |= 0x17;
  p.field_b7c |= Bit(1) | Bit(6);
  p.field_b84 = 2;
  p.field_b88 = 4;
  p.field_b8c = 3;
  p.field_b90 = 3;
  p.field_b94 |= Bit(2) | Bit(8) | Bit(11);
  p.field_b99 = 0xFF;
  p.field_b9c |= Bit(0);
  p.field_bb8 |= Bit(0);
  p.field_bbc = 0;
  p.field_bc0 = 0;
  for (uint32_t k = 0; k < 11; ++k) p.field_bc8[k] = 2;
  p.field_bc8[11] = 1;
  p.field_be0 = ClearSet(p.field_be0, Bit(0), Bit(1));
}

constexpr void WriteInterruptDefaults(PchPolicy& p) {
  p.interrupt_count = sizeof(kInterrupts) / sizeof(kInterrupts[0]);
  for (uint32_t i = 0; i < p.interrupt_count; ++i) p.interrupts[i] = kInterrupts[i];
  CopyArray(p.field_cf4, kDefaultCf4);
}

constexpr void WriteLateDefaults(PchPolicy& p) {
  p.field_d0c = ClearSet(p.field_d0c, Bit(1), Bit(0));
  p.field_d50 |= Bit(1);
  p.field_abc |= Bit(1);
  p.field_d58 |= 0xF;
  p.field_d10 |= Bit(0);
  p.field_d1c |= Bit(0);
  p.field_d54 |= Bit(0);
  p.sata.controller |= Bit(3);
  p.field_d5c = ClearSet(p.field_d5c, 0x04A52111u, 0x035ADEEE);
  p.field_d60 = 0xA9AA;
  p.field_d66 = 0xCCCC;
  p.field_d14 = ClearSet(p.field_d14, Bit(1) | Bit(22) | Bit(24), Bit(0) | Bit(23));
}

// The defaults of CreatePchPolicy, for every port.
constexpr void WriteDefaults(PchPolicy& p) {
  p.field_838 |= Bit(10);
  p.revision = kRevision;
  p.field_002 = uint16_t(premem::kAcpiIoBlock.base);
  p.field_008 = kLpcIdentification;
  WriteRootPortDefaults(p);
  for (uint32_t k = 0; k < 5; ++k) {
    p.pairs[k].first = uint8_t(kDefaultPairs[k]);
    p.pairs[k].second = uint8_t(kDefaultPairs[k] >> 8);
  }
  WriteSataDefaults(p);
  WriteUsbDefaults(p);
  WriteGeneralDefaults(p);
  WriteInterruptDefaults(p);
  WriteLateDefaults(p);
  p.field_cfc = 14;
  p.field_cfd = 9;
  p.field_cfe = 9;
  for (uint8_t& b : p.field_d62) b = 0xBB;
}

constexpr void UpdateSataPorts(PchPolicy& p, OptionGroup o) {
  for (uint32_t i = 0; i < premem::kPchMaxSataPorts; ++i) {
    uint32_t w = p.sata.ports[i].word;
    w = o.At(kSataAllPortsOn) == 1 ? (w | Bit(0)) : InsertOptionFields(w, o, kSataPortBit0, i);
    w = InsertOptionFields(w, o, kSataPortWord, i) & ~Bit(3);
    p.sata.ports[i].word = w;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t w = p.sata.ports[i].word;
    if ((w & Bit(1)) != 0) p.sata.ports[i].word = InsertOptionFields(w, o, kSataPortBit2, i);
  }
  p.sata.field_898 = InsertOptionFields(p.sata.field_898, o, kSata898);
  p.sata.controller = InsertOptionFields(p.sata.controller, o, kSataControllerBit2);
  const bool entries_on = o.At(kSataEntriesOn[0]) == 1 && o.At(kSataEntriesOn[1]) == 1;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t e = p.sata.entries[k].word;
    p.sata.entries[k].word = entries_on ? InsertOptionFields(e, o, kSataEntry, k) : e & ~Bit(0);
  }
}

constexpr void UpdateRootPorts(PchPolicy& p, OptionGroup o) {
  for (uint32_t n = 0; n < premem::kPchMaxRootPorts; ++n) {
    PchRootPortConfig& r = p.root_ports[n];
    CopyOptionBytes(r, o, kRootPortBytes, n);
    r.flags = InsertOptionFields(r.flags, o, kRootPortFlags, n) & ~Bit(16);
    r.field_20 = InsertOptionFields(r.field_20, o, kRootPortWord20, n);
    CopyOptionBytes(p.root_port_pairs[n], o, kRootPortPairs, n);
  }
  if (o.At(kPairsSelect) != 0) {
    for (uint32_t k = 0; k < 5; ++k) CopyOptionBytes(p.pairs[k], o, kPairs, k);
  }
  for (uint32_t n = 0; n < premem::kPchMaxRootPorts; ++n) {
    CopyOptionBytes(p.root_ports[n], o, kRootPortLateBytes, n);
  }
}

constexpr void UpdateAa8(PchPolicy& p, OptionGroup o) {
  p.field_aa8 = InsertOptionFields(p.field_aa8, o, kAa8);
  if ((p.field_aa8 & Bit(17)) != 0) {
    p.field_aac &= ~0xFu;
  } else {
    p.field_aac = InsertOptionFields(p.field_aac, o, kAac);
  }
  for (unsigned k = 0; k < kAb0.count; ++k) {
    if (o.At(kAb0.first + k) != 0) p.field_ab0 |= Bit(k);
  }
  for (unsigned k = 0; k < kAb4.count; ++k) {
    if (o.At(kAb4.first + k) != 0) p.field_ab4 |= Bit(k);
  }
}

constexpr void UpdateB4c(PchPolicy& p, const PchPolicySources& s) {
  if (s.platform.At(kPlatformB4cExtras) != 0) p.field_b4c |= Bit(3) | Bit(4);
  const bool on = s.sa.At(kSaB64Enable) != 0 &&
                  (s.sa.At(kSaB64Either[0]) != 0 || s.sa.At(kSaB64Either[1]) != 0);
  if (on) {
    p.field_b64 |= Bit(0);
    p.field_b68 |= 0x7;
    p.field_b6c = ClearSet(p.field_b6c, Bit(2), 0x3);
  } else {
    p.field_b64 &= ~Bit(0);
  }
  uint32_t w = InsertOptionFields(p.field_a98, s.pch, kA98Bit24) | Bit(0);
  w = InsertBits(InsertBits(w, 8, 8, 0xF0), 16, 5, 0x1F);
  p.field_a98 = w & ~(Bit(21) | Bit(22) | Bit(23));
}

constexpr void UpdateEntries(PchPolicy& p, OptionGroup o) {
  constexpr uint8_t kMapped[3] = {0, 2, 1};
  for (unsigned k = 0; k < 11; ++k) {
    if (o.At(kBc8Map + k) < 3) p.field_bc8[k] = kMapped[o.At(kBc8Map + k)];
  }
  p.field_bc8[11] = o.At(kBc8Entry11);
  p.field_cfc = o.At(kCfc);
  CopyOptionRun(p.field_bd4, o, kBd4, sizeof p.field_bd4);
  p.field_bda = o.At(kBda);
  p.field_bdb = 0;
  CopyOptionRun(p.field_bdc, o, kBdc, sizeof p.field_bdc);
  // Only v = 1..4 name an entry of the array (8..11); other values leave the
  // entries and 0xBE0 as they are.
  const uint8_t v = o.At(kBc8Select);
  if (v == 0 || v > 4) return;
  p.field_bc8[7 + v] = 4;
  p.field_be0 = InsertBits(p.field_be0, 0, 2, uint32_t(v - 1) & 3) | Bit(2);
}

constexpr void UpdateB80(PchPolicy& p, OptionGroup o) {
  p.field_b80 = InsertOptionFields(0, o, kB80);
  p.field_b7c = InsertOptionFields(p.field_b7c, o, kB7c);
  p.field_b94 = InsertOptionFields(p.field_b94, o, kB94) & ~(0x7u << 3);
  p.field_b78 |= 0x7;
  CopyOptionBytes(p, o, kB99);
  p.field_008 = kLpcIdentification;
  p.field_b50 = ClearSet(p.field_b50, Bit(1), Bit(0) | Bit(2));
}

constexpr void UpdateB54(PchPolicy& p, OptionGroup o) {
  p.field_b54 = InsertOptionFields(p.field_b54, o, kB54);
  p.field_b5c = InsertOptionFields(p.field_b5c, o, kB5c);
  p.field_b60 = InsertOptionFields(p.field_b60, o, kB60);
  p.field_bb8 |= Bit(0);
  p.field_bc0 = 0;
  p.field_bbc = InsertOptionFields(0, o, kBbc);
  p.field_d10 = InsertOptionFields(p.field_d10, o, kD10);
}

constexpr void UpdateUsbPorts(PchPolicy& p, OptionGroup o) {
  p.usb.controller = InsertOptionFields(p.usb.controller, o, kUsbController);
  for (uint32_t k = 0; k < premem::kPchMaxUsb2Ports; ++k) {
    p.usb.usb2[k].enable = InsertOptionFields(p.usb.usb2[k].enable, o, kUsb2Enable, k);
  }
  for (uint32_t j = 0; j < premem::kPchMaxUsb3Ports; ++j) {
    p.usb.usb3[j].enable = InsertOptionFields(p.usb.usb3[j].enable, o, kUsb3Enable, j);
  }
  p.usb.field_a78 = InsertOptionFields(p.usb.field_a78, o, kUsbA78);
  p.usb.field_a7c = InsertOptionFields(p.usb.field_a7c, o, kUsbA7C);
  p.usb.field_a74 = InsertOptionFields(p.usb.field_a74, o, kUsbA74);
}

constexpr uint32_t SizeCode(uint32_t field, uint8_t option) {
  return option < 8 ? kSizeCodes[option] : field;
}

constexpr void UpdateLate(PchPolicy& p, OptionGroup o) {
  p.field_d58 &= ~0x7Fu;
  p.field_d5c &= ~0x07FFFFFFu;
  for (uint8_t& b : p.field_d62) b = 0;
  p.field_d60 = 0;
  p.field_d0c = InsertBits(InsertOptionFields(p.field_d0c, o, kD0c), 2, 4, 0);
  p.field_d66 = 0;
  uint32_t w = InsertOptionFields(p.field_d14 & ~Bit(22), o, kD14);
  if ((w & 0x3) == 1 && (w & Bit(2)) != 0) w = InsertOptionFields(w, o, kD14Extra) | Bit(3);
  p.field_d14 = w;
  // Bits 2 and 6 are cleared by the series' entries at run time.
  w = InsertOptionFields(p.field_d1c, o, kD1c);
  if (p.field_bc8[9] != 0) w &= ~Bit(3);
  p.field_d1c = w;
  p.field_d00 = InsertOptionFields(p.field_d00, o, kD00);
  p.field_d04 = SizeCode(p.field_d04, o.At(kD04SizeCode));
  p.field_d08 = SizeCode(p.field_d08, o.At(kD08SizeCode));
}

// The update of UpdatePchPolicy from the options, in its order; what depends
// on the board, the series and the hardware is left to the run-time part.
constexpr void UpdateFromOptions(PchPolicy& p, const PchPolicySources& s) {
  const OptionGroup o = s.pch;
  CopyOptionBytes(p, o, kHeaderBytes);
  p.field_d54 = InsertOptionFields(p.field_d54, o, kD54);
  p.field_ac4 |= Bit(0);
  p.sata.controller = InsertOptionFields(p.sata.controller, o, kSataControllerEnable);
  p.field_b94 = InsertOptionFields(p.field_b94, o, kB94Bit0);
  p.field_00c = InsertOptionFields(p.field_00c, o, k00c);
  p.smbus_io_base = kSmbusIoBase;
  p.field_acb = 4;
  CopyArray(p.field_acc, kUpdatedAcc);
  p.field_ac4 |= Bit(3);
  p.sata.field_850 = o.At(kSata850);
  UpdateSataPorts(p, o);
  p.field_838 = InsertOptionFields(p.field_838, o, k838);
  UpdateRootPorts(p, o);
  UpdateAa8(p, o);
  UpdateB4c(p, s);
  UpdateEntries(p, o);
  UpdateB80(p, o);
  UpdateB54(p, o);
  UpdateUsbPorts(p, o);
  UpdateLate(p, o);
  // The entries PchExtensionPpi is called for.
  if (s.platform.At(kPlatformExtension) == 1) {
    for (premem::PchEntry8& e : p.field_d20) e.word = ClearSet(e.word, Bit(1), Bit(0));
  }
}

}  // namespace pch_fill

// The build-time part of the record: the defaults of every port and the
// fields that come from the options alone. `policy` is zero-filled.
constexpr void FillPchPolicyBuildTimePart(premem::PchPolicy& policy,
                                          const PchPolicySources& sources) {
  pch_fill::WriteDefaults(policy);
  pch_fill::UpdateFromOptions(policy, sources);
}

}  // namespace peim
