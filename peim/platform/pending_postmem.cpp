// A step of the main sequence whose subsystem is not built yet: it does
// nothing and reports nothing, and this file goes when the subsystem lands.
#include "postmem/memory_discovered.h"

namespace peim {

pi::Status OnMemoryDiscovered(pi::Services, const pi::NotifyDescriptor*, void*) {
  return pi::EFI_SUCCESS;
}

}  // namespace peim
