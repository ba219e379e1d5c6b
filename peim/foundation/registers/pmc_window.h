// Registers in the power-management controller's memory window
// (premem::kPmcMemoryWindow, the base 0:31.2 register 0x48 holds).
#pragma once

#include "foundation/register_access.h"

namespace peim::pmc_window {

inline constexpr reg::WindowReg<uint32_t> kConfig3C = {0x3C};
inline constexpr uint32_t kConfig3CBit26 = 1u << 26;
// Bits 11:0: the GPIO group each of the three GPE0 blocks serves (4 bits each).
inline constexpr reg::WindowReg<uint32_t> kGpe0GroupConfig = {0x120};
inline constexpr uint32_t kGpe0GroupConfigField = 0x00000FFF;
// Bit 0 set: the LAN is off.
inline constexpr reg::WindowReg<uint32_t> kLanDisable = {0x644};
inline constexpr uint32_t kLanDisableBit0 = 1u << 0;

}  // namespace peim::pmc_window
