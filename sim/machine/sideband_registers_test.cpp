// The registers of one sideband port id.
#include "sim/machine/sideband_registers.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(SidebandRegisters, StrictPortDeclinesOffsetsWithoutARegister) {
  SidebandRegisters r("pcr", 0xC4);
  r.Define(0x10, 0);
  r.Define(0x14, 0);
  EXPECT_TRUE(r.Claims(0x10, 4));
  EXPECT_TRUE(r.Claims(0x13, 1));
  EXPECT_TRUE(r.Claims(0x10, 8));   // covers both registers
  EXPECT_FALSE(r.Claims(0x14, 8));  // 0x18 is not defined
  EXPECT_FALSE(r.Claims(0x0C, 4));
  // Declined at the first step, since 0xFFFC itself has no register.
  EXPECT_FALSE(r.Claims(0xFFFC, 8));
  // With strict off, Claims accepts without looking at the register map.
  r.set_strict(false);
  EXPECT_TRUE(r.Claims(0x0C, 4));
}

TEST(SidebandRegisters, NarrowAndWideAccessesReachTheBytesOfTheirRegisters) {
  SidebandRegisters r("pcr", 0xEF);
  r.Define(0x20, 0x44332211);
  r.Define(0x24, 0x88776655, 0x0000FFFF);  // upper half read-only
  EXPECT_EQ(r.Read(0x21, 1), 0x22u);
  EXPECT_EQ(r.Read(0x22, 2), 0x4433u);
  EXPECT_EQ(r.Read(0x20, 8), 0x8877665544332211ull);
  // Replaces bytes 2 and 3 and leaves 0x2211 in the lower half.
  r.Write(0x22, 2, 0xBBAA);
  EXPECT_EQ(r.Get(0x20), 0xBBAA2211u);
  r.Write(0x20, 8, 0xFFFFFFFF00000000ull);
  EXPECT_EQ(r.Get(0x20), 0u);
  // The upper piece of the value is all ones, but the mask lets only the low 16 bits change, so
  // 0x8877 stays.
  EXPECT_EQ(r.Get(0x24), 0x8877FFFFu);
}

TEST(SidebandRegisters, HooksGetTheRegisterValue) {
  SidebandRegisters r("pcr", 0xC7);
  r.Define(0x3418, 0);
  uint32_t written = 0;
  r.OnWrite(0x3418, [&](uint16_t, uint32_t value) { written = value; });
  r.OnRead(0x341A, [](uint16_t, uint32_t stored) { return stored + 1; });  // aligned down
  // Writes byte 3 of the register, so the hook receives 0x80 shifted left by 24 rather than the
  // byte as issued.
  r.Write(0x341B, 1, 0x80);
  EXPECT_EQ(written, 0x80000000u);
  // The read hook adds one to the stored value.
  EXPECT_EQ(r.Read(0x3418, 4), 0x80000001u);
}

}  // namespace
}  // namespace sim
