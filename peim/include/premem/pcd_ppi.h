// The platform configuration database PPI as this module calls it: an
// interface of function pointers in which the service that sets a 16-bit
// entry is the 17th (index 16). The entries before it are not called here.
#pragma once

#include "pi/pi_types.h"

namespace premem {

using PcdSet16Fn = pi::Status (*)(pi::Uintn token_number, uint16_t value);
using PcdUnusedFn = pi::Status (*)();

inline constexpr uint32_t kPcdSet16Index = 16;

struct PcdPpi {
  PcdUnusedFn unused[kPcdSet16Index];
  PcdSet16Fn set16;
};
static_assert(offsetof(PcdPpi, set16) == kPcdSet16Index * 4);

}  // namespace premem
