// The SPD range tables the memory initialization code hands to the SPD
// reader: which SPD bytes to read in which read mode.
#pragma once

#include "pi/pi_types.h"

namespace premem {

inline constexpr uint32_t kSpdSize = 512;  // two pages of 256 bytes

struct __attribute__((packed)) SpdRangeEntry {
  uint16_t first;     // first SPD offset
  uint16_t last;      // last SPD offset, inclusive
  uint8_t mode_mask;  // bit m set: read this range in read mode m
  uint8_t reserved[3];
};
static_assert(sizeof(SpdRangeEntry) == 8);
static_assert(offsetof(SpdRangeEntry, first) == 0);
static_assert(offsetof(SpdRangeEntry, last) == 2);
static_assert(offsetof(SpdRangeEntry, mode_mask) == 4);

// SPD byte 2, the DRAM device type.
inline constexpr uint8_t kSpdTypeDdr3 = 0x0B;
inline constexpr uint8_t kSpdTypeDdr4 = 0x0C;
inline constexpr uint8_t kSpdType0F = 0x0F;
inline constexpr uint8_t kSpdTypeF1 = 0xF1;

}  // namespace premem
