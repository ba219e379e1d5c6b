// The SPD range tables the memory initialization code hands to the SPD
// reader: which SPD bytes to read in which read mode. The record itself is
// part of the C interface in premem/meminit_services.h.
#pragma once

#include "pi/pi_types.h"
#include "premem/meminit_services.h"

namespace premem {

using ::SpdRangeEntry;

inline constexpr uint32_t kSpdSize = MEMINIT_SPD_SIZE;

// SPD byte 2, the DRAM device type.
inline constexpr uint8_t kSpdTypeDdr3 = MEMINIT_SPD_TYPE_DDR3;
inline constexpr uint8_t kSpdTypeDdr4 = MEMINIT_SPD_TYPE_DDR4;
inline constexpr uint8_t kSpdType0F = MEMINIT_SPD_TYPE_0F;
inline constexpr uint8_t kSpdTypeF1 = MEMINIT_SPD_TYPE_F1;

}  // namespace premem
