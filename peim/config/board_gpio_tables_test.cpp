// The two board GPIO tables against the board's pad sheet: which pads they
// program and where table B departs from table A.
#include "config/board_gpio_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace peim;

TEST(BoardGpioTables, PadsPerGroupAndEntryShape) {
  // Group 0 programs pads 11-13 and 15-23 only.
  const std::map<uint32_t, uint32_t> pads_per_group = {{0, 12}, {1, 24}, {2, 24}, {3, 24}, {4, 13},
                                                       {5, 24}, {6, 24}, {7, 24}, {8, 11}, {9, 12}};
  for (const GpioRunTable* runs : {&BoardGpioTableA, &BoardGpioTableB}) {
    const BoardGpioTable entries = BoardGpioEntriesOf(*runs);
    const BoardGpioTable* table = &entries;
    std::map<uint32_t, uint32_t> seen;
    for (uint32_t i = 0; i < kBoardGpioTableEntries; ++i) {
      const GpioPadEntry& e = (*table)[i];
      EXPECT_EQ(e.pad_id >> 24, 1u) << i;
      EXPECT_EQ(e.config1, 0u) << i;
      ++seen[(e.pad_id >> 16) & 0xFF];
      if (i > 0) {
        EXPECT_LT((*table)[i - 1].pad_id, e.pad_id) << i;
      }
    }
    EXPECT_EQ(seen, pads_per_group);
  }
  const BoardGpioTable a = BoardGpioEntriesOf(BoardGpioTableA);
  EXPECT_EQ(a[2].pad_id, 0x0100000Du);
  EXPECT_EQ(a[3].pad_id, 0x0100000Fu) << "pad 14 of group 0 is not on the board";
}

TEST(BoardGpioTables, RunBoundaries) {
  struct Pad {
    uint32_t pad_id, config0;
  };
  const Pad pads[] = {
      {0x0100000B, 0x02A022C3}, {0x0100000F, 0x326002C3}, {0x01000017, 0x02A022F1},
      {0x0101000E, 0x12A02143}, {0x01020016, 0x02A022C1}, {0x01020017, 0x026122D1},
      {0x0105000F, 0x026002C3}, {0x01080006, 0x12A002C3}, {0x01090002, 0x3E252143},
      {0x01090003, 0x322002C3}, {0x0109000B, 0x02202143},
  };
  const BoardGpioTable a = BoardGpioEntriesOf(BoardGpioTableA);
  for (const Pad& p : pads) {
    bool found = false;
    for (const GpioPadEntry& e : a.entries) {
      if (e.pad_id != p.pad_id) continue;
      found = true;
      EXPECT_EQ(e.config0, p.config0) << std::hex << p.pad_id;
    }
    EXPECT_TRUE(found) << std::hex << p.pad_id;
  }
}

TEST(BoardGpioTables, TableBDiffersInSevenPads) {
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0x01010005, 0x02A02143}, {0x0104000B, 0x026002C3}, {0x0104000C, 0x026002C3},
      {0x01080005, 0x02A022F1}, {0x01080006, 0x02A022F1}, {0x01080009, 0x02A022F1},
      {0x0108000A, 0x02A022F1},
  };
  std::vector<std::pair<uint32_t, uint32_t>> differences;
  const BoardGpioTable a = BoardGpioEntriesOf(BoardGpioTableA);
  const BoardGpioTable b = BoardGpioEntriesOf(BoardGpioTableB);
  for (uint32_t i = 0; i < kBoardGpioTableEntries; ++i) {
    ASSERT_EQ(a[i].pad_id, b[i].pad_id);
    if (a[i].config0 != b[i].config0) differences.push_back({b[i].pad_id, b[i].config0});
  }
  EXPECT_EQ(differences, expected);
}

}  // namespace
