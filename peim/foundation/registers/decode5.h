// 0:31.5: holds the decode register 0xD8 when the LPC bridge does not own it.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::decode5 {

inline constexpr reg::PciFunction kFunction = {31, 5};
inline constexpr reg::PciReg<uint16_t> kDecodeD8 = {kFunction, 0xD8};

}  // namespace peim::decode5
