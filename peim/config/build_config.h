// The configuration facade: the compiled-in configuration as a boot reads
// it, the three option groups and either board GPIO table. The module reads
// them only through these functions. The image's backend
// (build_config_target.cpp) returns the constant tables of this folder; the
// host build links sim/build_config/build_config_sim.cpp in its place, as it
// links hal/sim/hw_sim.cpp for the hardware facade hal/hw.h. (The policies'
// build-time parts, computed from these tables, are policy/build_time_part.h.)
#pragma once

#include <stdint.h>

#include "board/gpio.h"

namespace peim {

// kPchOptionsSize, kSaOptionsSize and kPlatformOptionsSize bytes.
const uint8_t* ActivePchOptions();
const uint8_t* ActiveSaOptions();
const uint8_t* ActivePlatformOptions();

// Programs board GPIO table A (platform types with any of bits 5:0 set) or
// B (ProgramGpioTable's result): the image its run table; the host build the
// entries of a replacement when a scenario gives one.
[[nodiscard]] pi::Status ProgramBoardGpioTable(bool table_a);

}  // namespace peim
