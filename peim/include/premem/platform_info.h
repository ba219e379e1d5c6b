// PlatformInfoHob: the board identity, a GUID-extension HOB of 10 packed
// little-endian data bytes that later modules and boot phases consult.
#pragma once

#include "pi/pi_types.h"

namespace premem {

struct __attribute__((packed)) PlatformInfoRecord {
  uint8_t valid;           // 1 once identification and board setup ran
  uint8_t board_class;     // 1
  uint16_t board_id;       // 84..88 from the FRU product name, 66 as fallback
  uint8_t reserved4;       // 0
  uint8_t board_variant;   // 0
  uint8_t not_identified;  // 1 while no FRU name matched
  uint8_t setup_done;      // 1 after board setup
  uint8_t board_family;    // 2 for boards 84..87; 1 for 88 and the fallback
  uint8_t reserved9;       // 0
};
static_assert(sizeof(PlatformInfoRecord) == 10);
static_assert(offsetof(PlatformInfoRecord, board_class) == 1);
static_assert(offsetof(PlatformInfoRecord, board_id) == 2);
static_assert(offsetof(PlatformInfoRecord, reserved4) == 4);
static_assert(offsetof(PlatformInfoRecord, board_variant) == 5);
static_assert(offsetof(PlatformInfoRecord, not_identified) == 6);
static_assert(offsetof(PlatformInfoRecord, setup_done) == 7);
static_assert(offsetof(PlatformInfoRecord, board_family) == 8);
static_assert(offsetof(PlatformInfoRecord, reserved9) == 9);

inline constexpr uint16_t kFallbackBoardId = 66;

}  // namespace premem
