// Building and publishing the silicon policy PPIs.
#pragma once

#include "pi/pi_types.h"

namespace peim {

// Creates, fills and installs the six policy PPIs in their fixed order:
// early resources, PCH, CPU, flags, system agent, ME. A policy whose record
// or descriptor cannot be allocated is not installed and the assembly goes
// on, except at the ME policy, where it stops. Returns the status of the ME
// policy's installation, or EFI_SUCCESS when that policy could not be
// allocated.
[[nodiscard]] pi::Status AssemblePolicies();

// Installs a CPU policy record as CpuPolicyPpi through a descriptor of its
// own: InstallPpi's status, or EFI_OUT_OF_RESOURCES when the descriptor
// cannot be allocated.
[[nodiscard]] pi::Status InstallCpuPolicy(void* record);

}  // namespace peim
