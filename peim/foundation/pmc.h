// The power-management controller's memory window, as 0:31.2 decodes it.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

// 0:31.2 register 0x48 AND 0xFFFF0000. EFI_INVALID_PARAMETER for a null
// pointer; EFI_UNSUPPORTED (*base untouched) when the function is absent or
// its window was never programmed (register 0x44 bit 8 clear, or a base of 0).
[[nodiscard]] pi::Status ReadPmMemoryBase(uint32_t* base);

}  // namespace peim
