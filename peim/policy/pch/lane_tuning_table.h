// LaneTuningTable: per-lane electrical tuning values of the high-speed lanes,
// keyed by lane, port kind, selector and board. Rows are applied in table
// order, so a later row of the same key decides.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace peim {

inline constexpr uint8_t kLaneKindPcie = 0;
inline constexpr uint8_t kLaneKindSata = 2;
inline constexpr uint16_t kLaneBoardGeneric = 0xFFFF;

inline constexpr uint16_t kLaneRegPcie164 = 0x164;
inline constexpr uint16_t kLaneRegSata150 = 0x150;
inline constexpr uint16_t kLaneRegSataA0 = 0xA0;

struct LaneTuningRow {
  uint8_t lane;
  uint8_t kind;
  uint16_t reg;
  uint32_t value;
  uint32_t mask;  // bits outside the register's field
  uint16_t selector;
  uint16_t board_id;
};
static_assert(sizeof(LaneTuningRow) == 16);
static_assert(offsetof(LaneTuningRow, kind) == 1);
static_assert(offsetof(LaneTuningRow, reg) == 2);
static_assert(offsetof(LaneTuningRow, value) == 4);
static_assert(offsetof(LaneTuningRow, mask) == 8);
static_assert(offsetof(LaneTuningRow, selector) == 12);
static_assert(offsetof(LaneTuningRow, board_id) == 14);

// The rows of LaneTuningTable, in order; *count receives their number.
const LaneTuningRow* LaneTuningTable(uint32_t* count);

}  // namespace peim
