// The PCH group of the compiled-in configuration: 1160 option bytes in the
// image's constant data. PCH option n is byte n; 16-bit options are
// little-endian from byte n. Options not set below are 0 in this build.
#pragma once

#include <stdint.h>

namespace peim {

inline constexpr uint32_t kPchOptionsSize = 1160;

struct PchOptionBytes {
  uint8_t byte[kPchOptionsSize];
};

namespace pch_options {

constexpr void Fill(PchOptionBytes& o, uint32_t first, uint32_t count, uint8_t value) {
  for (uint32_t i = 0; i < count; ++i) o.byte[first + i] = value;
}

constexpr PchOptionBytes Build() {
  PchOptionBytes o{};
  o.byte[4] = 1;
  o.byte[8] = 1;  // LAN enable
  o.byte[12] = 1;
  o.byte[13] = 1;
  o.byte[14] = 1;  // LAN wake
  o.byte[17] = 1;
  o.byte[20] = 1;
  o.byte[23] = 1;
  o.byte[26] = 1;
  o.byte[28] = 1;
  o.byte[29] = 0xFF;

  // USB2 ports 0-15 and USB3 ports 0-9 enabled; 0xA78 and 0xA7C on.
  Fill(o, 33, 16, 1);
  Fill(o, 49, 10, 1);
  o.byte[61] = 1;
  o.byte[62] = 1;

  // SATA: controller on, ports 0-7 enabled, bit 4 set, 0xF and 0x271 in the
  // port words, all bits of 0x898 1-6 and 9-12 set.
  o.byte[64] = 1;
  Fill(o, 66, 8, 1);
  Fill(o, 90, 8, 1);
  Fill(o, 122, 10, 1);
  o.byte[135] = 1;
  for (uint32_t i = 0; i < 8; ++i) {
    o.byte[153 + 2 * i] = 0x71;
    o.byte[154 + 2 * i] = 0x02;
  }
  Fill(o, 169, 8, 0xF);

  // Root ports 0-19.
  Fill(o, 189, 20, 1);
  Fill(o, 409, 20, 1);
  Fill(o, 449, 20, 1);
  Fill(o, 509, 20, 3);
  Fill(o, 529, 20, 1);
  Fill(o, 549, 20, 4);
  Fill(o, 569, 20, 5);
  Fill(o, 589, 20, 7);
  Fill(o, 609, 20, 6);
  Fill(o, 629, 20, 2);
  o.byte[669] = 1;
  Fill(o, 681, 20, 1);

  o.byte[1002] = 2;
  o.byte[1003] = 1;
  o.byte[1009] = 2;
  o.byte[1010] = 4;
  o.byte[1014] = 2;
  o.byte[1058] = 1;
  o.byte[1059] = 1;
  o.byte[1060] = 1;
  o.byte[1061] = 1;
  o.byte[1062] = 1;
  o.byte[1064] = 1;
  o.byte[1066] = 1;
  o.byte[1096] = 14;
  o.byte[1103] = 1;
  o.byte[1104] = 1;
  o.byte[1107] = 1;
  Fill(o, 1109, 3, 1);
  o.byte[1113] = 1;
  o.byte[1114] = 1;
  o.byte[1115] = 1;
  o.byte[1125] = 1;
  o.byte[1131] = 1;
  o.byte[1132] = 1;
  o.byte[1133] = 2;
  o.byte[1134] = 3;
  o.byte[1138] = 1;
  o.byte[1139] = 2;
  o.byte[1140] = 3;
  return o;
}

}  // namespace pch_options

// A constant expression: the PCH policy's template is computed from it when
// the image is compiled.
inline constexpr PchOptionBytes PchOptions = pch_options::Build();

}  // namespace peim
