// BoardSettingsHob: the board settings chosen from the platform type, a
// GUID-extension HOB of 36 packed little-endian data bytes.
#pragma once

#include "pi/pi_types.h"

namespace premem {

struct __attribute__((packed)) BoardSettingsRecord {
  uint32_t kind;         // 0..4, from the platform type
  pi::Guid record_guid;  // kBoardSettingsRecordGuid
  uint16_t pcd_value;    // the value also written to PCD token 6
  uint16_t fixed22;      // 0x2258
  uint8_t fixed24;       // 1
  uint8_t reserved25;    // 0
  uint16_t reserved26;   // 0
  uint32_t fixed28;      // 0x713F0003
  uint32_t fixed32;      // 0x713F0003
};
static_assert(sizeof(BoardSettingsRecord) == 36);
static_assert(offsetof(BoardSettingsRecord, kind) == 0);
static_assert(offsetof(BoardSettingsRecord, record_guid) == 4);
static_assert(offsetof(BoardSettingsRecord, pcd_value) == 20);
static_assert(offsetof(BoardSettingsRecord, fixed22) == 22);
static_assert(offsetof(BoardSettingsRecord, fixed24) == 24);
static_assert(offsetof(BoardSettingsRecord, reserved25) == 25);
static_assert(offsetof(BoardSettingsRecord, reserved26) == 26);
static_assert(offsetof(BoardSettingsRecord, fixed28) == 28);
static_assert(offsetof(BoardSettingsRecord, fixed32) == 32);

inline constexpr uint16_t kBoardSettingsFixed22 = 0x2258;
inline constexpr uint8_t kBoardSettingsFixed24 = 1;
inline constexpr uint32_t kBoardSettingsFixed28 = 0x713F0003;

// The PCD token the board value is written to.
inline constexpr uint32_t kBoardPcdToken = 6;

}  // namespace premem
