// Building and publishing the silicon policy PPIs.
#pragma once

#include "pi/pi_types.h"

namespace peim {

void AssemblePolicies();

}  // namespace peim
