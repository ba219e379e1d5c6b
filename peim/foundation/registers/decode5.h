// 0:31.5: holds the decode register 0xD8 when the LPC bridge does not own it,
// and in the window of its BAR 0 the LAN region register.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::decode5 {

inline constexpr reg::PciFunction kFunction = {31, 5};
inline constexpr reg::PciReg<uint16_t> kDecodeD8 = {kFunction, 0xD8};

// Its BAR 0's window base (pci::Bar0).
inline constexpr reg::Field<uint32_t, 31, 12> kBar0Base{};
// In that window: the LAN region, 0x00007FFF when there is none.
inline constexpr reg::WindowReg<uint32_t> kLanRegion = {0x60};
inline constexpr uint32_t kLanRegionEmpty = 0x00007FFF;

}  // namespace peim::decode5
