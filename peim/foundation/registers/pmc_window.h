// Registers in the power-management controller's memory window
// (premem::kPmcMemoryWindow, the base 0:31.2 register 0x48 holds).
#pragma once

#include "foundation/register_access.h"

namespace peim::pmc_window {

inline constexpr reg::WindowReg<uint32_t> kConfig3C = {0x3C};
inline constexpr reg::Bit<uint32_t, 26> kConfig3CBit26{};
// The GPIO group each of the three GPE0 blocks serves (4 bits each, block 0
// lowest).
inline constexpr reg::WindowReg<uint32_t> kGpe0GroupConfig = {0x120};
inline constexpr reg::Field<uint32_t, 11, 0> kGpe0Groups{};
inline constexpr reg::WindowReg<uint32_t> kLanDisable = {0x644};
inline constexpr reg::Bit<uint32_t, 0> kLanOff{};

}  // namespace peim::pmc_window
