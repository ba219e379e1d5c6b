// The read-only variable PPI of a boot that has no variables yet: every
// variable reads as not found. Installing it is what starts the module's
// main sequence.
#pragma once

#include "pi/pi_services.h"
#include "premem/guids.h"
#include "premem/variable_ppi.h"
#include "sim/foundation/pei_foundation.h"

namespace sim {

inline pi::Status NoVariable(const pi::ReadOnlyVariable2Ppi*, const char16_t*, const pi::Guid*,
                             uint32_t*, pi::Uintn*, void*) {
  return pi::EFI_NOT_FOUND;
}
inline pi::Status NoNextVariable(const pi::ReadOnlyVariable2Ppi*, pi::Uintn*, char16_t*,
                                 pi::Guid*) {
  return pi::EFI_NOT_FOUND;
}

inline pi::Status InstallEmptyVariablePpi(PeiFoundation& foundation) {
  static pi::ReadOnlyVariable2Ppi ppi = {&NoVariable, &NoNextVariable};
  static const pi::PpiDescriptor list[] = {
      {pi::PPI_DESCRIPTOR_PPI | pi::PPI_DESCRIPTOR_TERMINATE_LIST,
       &premem::kReadOnlyVariable2PpiGuid, &ppi}};
  return foundation.InstallPpi(list);
}

}  // namespace sim
