// Caching, the CPU HOB and the fixed reserved ranges once permanent memory is
// installed.
#pragma once

#include "pi/pi_services.h"

namespace peim {

pi::Status OnMemoryDiscovered(pi::Services services, const pi::NotifyDescriptor* notify,
                              void* ppi);

}  // namespace peim
