// Sideband ports 0xC3, 0xC4 and 0xC6: one register each that the chipset
// programming sets bits in. (0xC7 holds the completion register read after
// every sideband write: kPcrFlushPort.)
#pragma once

#include "foundation/register_access.h"

namespace peim::sideband {

inline constexpr reg::PcrReg<uint32_t> kC3Reg3400 = {0xC3, 0x3400};
inline constexpr reg::Bit<uint32_t, 2> kC3Reg3400Bit2{};

inline constexpr reg::PcrReg<uint32_t> kC4Reg31FC = {0xC4, 0x31FC};
inline constexpr reg::Bit<uint32_t, 17> kC4Reg31FCBit17{};

inline constexpr reg::PcrReg<uint32_t> kC6Reg000C = {0xC6, 0x000C};
inline constexpr reg::Bit<uint32_t, 1> kC6Reg000CBit1{};

}  // namespace peim::sideband
