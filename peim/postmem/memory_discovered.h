// Caching, the CPU HOB and the fixed reserved ranges once permanent memory is
// installed.
#pragma once

#include "pi/pi_services.h"

namespace peim {

// Notification callback of the permanent-memory PPI; its arguments are not
// used. Returns EFI_SUCCESS on S3 resume, else the status of reading the
// boot mode.
[[nodiscard]] pi::Status OnMemoryDiscovered(pi::Services services,
                                            const pi::NotifyDescriptor* notify, void* ppi);

// Sets write-protect on the flash window, write-back from 0 to the next
// 256 MiB boundary above the memory below 4 GiB, and uncacheable between the
// top of that memory and the boundary, through the cache PPI. Without the
// cache PPI nothing is set.
void ProgramMemoryCaching();

}  // namespace peim
