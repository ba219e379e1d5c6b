// The lane tuning rows of this build, grouped by board (the generic rows
// first, then boards 66 and 88), written as lane ranges and expanded into one
// row per lane at compile time. Each register has one fixed mask.
#include "policy/pch/lane_tuning_table.h"

namespace peim {

namespace {

// Each mask has zeros where its register takes a value: 0xFFE0FFFF clears bits 16 to 20, and both
// 0x80000 (bit 19) and 0x60000 (bits 17 and 18) fall inside them.
constexpr uint32_t kMask164 = 0xFFE0FFFF;
constexpr uint32_t kMask150 = 0xC0FFFFFF;
constexpr uint32_t kMaskA0 = 0xFFC0C0FF;

// Both lane bounds are inclusive, so a single lane has first_lane equal to last_lane.
struct LaneRange {
  uint16_t board_id;
  uint8_t kind;
  uint16_t reg;
  uint16_t selector;
  uint8_t first_lane;
  uint8_t last_lane;
  uint32_t value;
};

// The order here becomes the row order of the expanded table.
constexpr LaneRange kRanges[] = {
    {kLaneBoardGeneric, kLaneKindPcie, kLaneRegPcie164, 0, 4, 13, 0x80000},
    {kLaneBoardGeneric, kLaneKindPcie, kLaneRegPcie164, 0, 18, 29, 0x80000},
    {kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 0, 22, 29, 0x4000000},
    {kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 1, 22, 23, 0x3000000},
    {kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 1, 24, 25, 0x4000000},
    {kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 4, 26, 26, 0x2000000},

    {66, kLaneKindPcie, kLaneRegPcie164, 0, 4, 13, 0x80000},
    {66, kLaneKindPcie, kLaneRegPcie164, 0, 18, 29, 0x80000},
    {66, kLaneKindPcie, kLaneRegPcie164, 1, 12, 13, 0x80000},
    {66, kLaneKindPcie, kLaneRegPcie164, 2, 18, 21, 0x80000},
    {66, kLaneKindPcie, kLaneRegPcie164, 4, 26, 29, 0x60000},
    {66, kLaneKindSata, kLaneRegSata150, 0, 22, 29, 0x4000000},
    {66, kLaneKindSata, kLaneRegSata150, 1, 22, 22, 0x3000000},
    {66, kLaneKindSata, kLaneRegSata150, 1, 23, 25, 0x4000000},
    {66, kLaneKindSata, kLaneRegSataA0, 0, 22, 29, 0},
    {66, kLaneKindSata, kLaneRegSataA0, 1, 22, 25, 0},

    {88, kLaneKindPcie, kLaneRegPcie164, 0, 4, 13, 0x80000},
    {88, kLaneKindPcie, kLaneRegPcie164, 0, 18, 29, 0x80000},
    {88, kLaneKindSata, kLaneRegSata150, 0, 22, 29, 0x3000000},
    {88, kLaneKindSata, kLaneRegSataA0, 0, 22, 29, 0},
};

// A register other than the two tested gets kMaskA0 without complaint, so a new register needs its
// own case here.
constexpr uint32_t MaskOf(uint16_t reg) {
  return reg == kLaneRegPcie164 ? kMask164 : reg == kLaneRegSata150 ? kMask150 : kMaskA0;
}

constexpr uint32_t CountRows() {
  uint32_t n = 0;
  for (const LaneRange& r : kRanges) n += uint32_t(r.last_lane - r.first_lane + 1);
  return n;
}
constexpr uint32_t kRows = CountRows();
// Adding up the range sizes per board gives these terms; for board 88 it is 10 + 12 + 8 + 8 = 38.
// Editing a range means updating the matching term, or the build stops.
static_assert(kRows == 35 + 56 + 38);

struct Rows {
  LaneTuningRow row[kRows];
};

constexpr Rows Expand() {
  Rows out{};
  uint32_t n = 0;
  for (const LaneRange& r : kRanges) {
    // The counter is wider than the uint8_t bounds, so the loop would still end with last_lane at
    // 255.
    for (uint32_t lane = r.first_lane; lane <= r.last_lane; ++lane) {
      out.row[n++] = {uint8_t(lane), r.kind, r.reg, r.value, MaskOf(r.reg), r.selector, r.board_id};
    }
  }
  return out;
}

constexpr Rows kTable = Expand();

}  // namespace

// The count must be non-null, and it is the only bound on the rows, since no end marker follows
// them. The rows are static constant data, so the caller frees nothing.
const LaneTuningRow* LaneTuningTable(uint32_t* count) {
  *count = kRows;
  return kTable.row;
}

}  // namespace peim
