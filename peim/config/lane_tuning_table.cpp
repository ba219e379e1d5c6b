// The lane tuning rows of this build, grouped by board (the generic rows
// first, then boards 66 and 88), as lane ranges. Each register has one fixed
// mask.
#include "config/lane_tuning_table.h"

namespace peim {

namespace {

// Board, kind, register, selector, lanes, value.
constexpr LaneTuningRow Row(uint16_t board_id, uint8_t kind, uint16_t reg, uint8_t selector,
                            uint8_t first_lane, uint8_t last_lane, uint32_t value) {
  return {first_lane, last_lane, kind, selector, reg, board_id, value};
}

constexpr LaneTuningRow kLaneTuningRows[] = {
    Row(kLaneBoardGeneric, kLaneKindPcie, kLaneRegPcie164, 0, 4, 13, 0x80000),
    Row(kLaneBoardGeneric, kLaneKindPcie, kLaneRegPcie164, 0, 18, 29, 0x80000),
    Row(kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 0, 22, 29, 0x4000000),
    Row(kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 1, 22, 23, 0x3000000),
    Row(kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 1, 24, 25, 0x4000000),
    Row(kLaneBoardGeneric, kLaneKindSata, kLaneRegSata150, 4, 26, 26, 0x2000000),

    Row(66, kLaneKindPcie, kLaneRegPcie164, 0, 4, 13, 0x80000),
    Row(66, kLaneKindPcie, kLaneRegPcie164, 0, 18, 29, 0x80000),
    Row(66, kLaneKindPcie, kLaneRegPcie164, 1, 12, 13, 0x80000),
    Row(66, kLaneKindPcie, kLaneRegPcie164, 2, 18, 21, 0x80000),
    Row(66, kLaneKindPcie, kLaneRegPcie164, 4, 26, 29, 0x60000),
    Row(66, kLaneKindSata, kLaneRegSata150, 0, 22, 29, 0x4000000),
    Row(66, kLaneKindSata, kLaneRegSata150, 1, 22, 22, 0x3000000),
    Row(66, kLaneKindSata, kLaneRegSata150, 1, 23, 25, 0x4000000),
    Row(66, kLaneKindSata, kLaneRegSataA0, 0, 22, 29, 0),
    Row(66, kLaneKindSata, kLaneRegSataA0, 1, 22, 25, 0),

    Row(88, kLaneKindPcie, kLaneRegPcie164, 0, 4, 13, 0x80000),
    Row(88, kLaneKindPcie, kLaneRegPcie164, 0, 18, 29, 0x80000),
    Row(88, kLaneKindSata, kLaneRegSata150, 0, 22, 29, 0x3000000),
    Row(88, kLaneKindSata, kLaneRegSataA0, 0, 22, 29, 0),
};
constexpr uint32_t kRows = sizeof kLaneTuningRows / sizeof kLaneTuningRows[0];

constexpr uint32_t CountLanes() {
  uint32_t n = 0;
  for (const LaneTuningRow& r : kLaneTuningRows) n += uint32_t(r.last_lane - r.first_lane + 1);
  return n;
}
static_assert(CountLanes() == 35 + 56 + 38, "one row per lane, written out");

}  // namespace

const LaneTuningRow* LaneTuningTable(uint32_t* count) {
  *count = kRows;
  return kLaneTuningRows;
}

}  // namespace peim
