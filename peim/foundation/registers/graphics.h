// 0:2.0, the integrated graphics device.
#pragma once

#include "foundation/registers/pci_header.h"

namespace peim::graphics {

inline constexpr reg::PciFunction kFunction = {2, 0};

}  // namespace peim::graphics
