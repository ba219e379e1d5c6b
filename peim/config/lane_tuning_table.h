// LaneTuningTable: per-lane electrical tuning values of the high-speed lanes,
// keyed by lane, port kind, selector and board. Rows are applied in table
// order, so a later row of the same key decides; a row covers a range of
// lanes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "foundation/registers/lanes.h"

namespace peim {

inline constexpr uint8_t kLaneKindPcie = 0;
inline constexpr uint8_t kLaneKindSata = 2;
inline constexpr uint16_t kLaneBoardGeneric = 0xFFFF;

inline constexpr uint16_t kLaneRegPcie164 = lanes::kTuningPcie164;
inline constexpr uint16_t kLaneRegSata150 = lanes::kTuningSata150;
inline constexpr uint16_t kLaneRegSataA0 = lanes::kTuningSataA0;

// A row for each lane of first_lane..last_lane, in lane order: one port's
// lane falls in at most one of them, so applying the rows in table order
// gives what the rows written out lane by lane give.
struct LaneTuningRow {
  uint8_t first_lane;
  uint8_t last_lane;
  uint8_t kind;
  uint8_t selector;  // 0 to 4
  uint16_t reg;
  uint16_t board_id;
  uint32_t value;
};
static_assert(sizeof(LaneTuningRow) == 12);

// Each register has one fixed mask: the bits outside its field.
constexpr uint32_t LaneRegisterMask(uint16_t reg) {
  return reg == kLaneRegPcie164   ? ~lanes::kPcie164Field.kMask
         : reg == kLaneRegSata150 ? ~lanes::kSata150Field.kMask
                                  : ~(lanes::kSataA0High.kMask | lanes::kSataA0Low.kMask);
}

// The rows of LaneTuningTable, in order; *count receives their number.
const LaneTuningRow* LaneTuningTable(uint32_t* count);

}  // namespace peim
