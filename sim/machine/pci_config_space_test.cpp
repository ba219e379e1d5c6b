// A PCI function's configuration space: masks, write-one-to-clear bits, hooks.
#include "sim/machine/pci_config_space.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(PciConfigSpace, IdentificationIsReadOnlyAndOtherBytesAreWritable) {
  PciConfigSpace f("f", 0x1AB0, 0x0C02);
  f.SetRevision(0x21);
  f.SetClass(0x06, 0x01, 0x00);
  f.Write(0x00, 4, 0);
  f.Write(0x08, 4, 0);
  f.Write(0x0E, 1, 0x55);
  f.Write(0x40, 4, 0xDEADBEEF);
  EXPECT_EQ(f.Read(0x00, 4), 0x0C021AB0u);
  EXPECT_EQ(f.Read(0x08, 4), 0x06010021u);
  EXPECT_EQ(f.Read(0x0E, 1), 0u);
  EXPECT_EQ(f.Read(0x40, 4), 0xDEADBEEFu);
  EXPECT_EQ(f.Read(0x42, 2), 0xDEADu);  // little-endian bytes of a wider register
  EXPECT_EQ(f.Read(0x40, 8), 0x00000000DEADBEEFull);
}

TEST(PciConfigSpace, WritableMaskAndWriteOneToClearBits) {
  PciConfigSpace f("f", 1, 2);
  f.SetWritable(0x10, 4, 0xFFFFF000);  // a 4 KiB memory BAR
  f.Write(0x10, 4, 0xFFFFFFFF);
  EXPECT_EQ(f.Read(0x10, 4), 0xFFFFF000u);

  f.Set(0x60, 2, 0x8301);                 // bits 0, 8, 9, 15 set
  f.SetWriteOneToClear(0x60, 2, 0x0300);  // 8 and 9 are status bits
  f.Write(0x60, 2, 0x0100);               // clears bit 8 only, writes 0 to the others
  EXPECT_EQ(f.Get16(0x60), 0x0200u);
  f.Write(0x60, 2, 0x0001);  // a plain bit is written; bit 9 stays
  EXPECT_EQ(f.Get16(0x60), 0x0201u);
}

TEST(PciConfigSpace, HooksSeeTheAccessAsIssued) {
  PciConfigSpace f("f", 1, 2);
  int writes = 0;
  uint32_t seen_offset = 0;
  unsigned seen_width = 0;
  f.OnWrite(0x80, 4, [&](uint32_t offset, unsigned width, uint64_t) {
    ++writes;
    seen_offset = offset;
    seen_width = width;
  });
  f.OnRead(0x84, 4, [](uint32_t, unsigned, uint64_t stored) { return stored | 0x1; });
  f.Write(0x7E, 4, 0);  // touches 0x80..0x81
  f.Write(0x90, 4, 0);  // does not
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(seen_offset, 0x7Eu);
  EXPECT_EQ(seen_width, 4u);
  EXPECT_EQ(f.Read(0x84, 4), 0x1u);
  EXPECT_EQ(f.Get32(0x84), 0u);  // the raw state is untouched
}

TEST(PciConfigSpace, BytesPastTheSpaceReadAllOnesAndWritesThereAreDropped) {
  PciConfigSpace f("f", 1, 2);
  f.Write(0xFFC, 8, 0x1111111122222222ull);
  EXPECT_EQ(f.Read(0xFFC, 8), 0xFFFFFFFF22222222ull);
}

TEST(PciConfigSpace, ExtendedSpaceReadsZeroUntilWrittenAndKeepsItsMasks) {
  PciConfigSpace f("f", 1, 2);
  f.Set(0xFC, 4, 0xAABBCCDD);
  EXPECT_EQ(f.Read(0xFE, 4), 0x0000AABBu);  // straddles the header's end
  EXPECT_EQ(f.Read(0x100, 8), 0u);
  f.SetWritable(0x200, 4, 0x0000FFFF);
  f.SetWriteOneToClear(0x204, 1, 0x01);
  f.Set(0x204, 1, 0x03);
  f.Write(0x200, 8, 0xFFFFFFFF00001234ull);
  EXPECT_EQ(f.Read(0x200, 4), 0x1234u);
  EXPECT_EQ(f.Get8(0x204), 0xFEu);  // bit 0 cleared by its one, the rest written
  EXPECT_EQ(f.Read(0xFE, 4), 0x0000AABBu);
}

}  // namespace
}  // namespace sim
