// Boot mode determination and the default variable store.
#pragma once

#include "pi/pi_types.h"

namespace peim {

pi::Status PrepareDefaultVariables();
pi::Status DetermineBootMode();

}  // namespace peim
