// The steps of the policy assembly, one pair per silicon policy. A creation
// step allocates its record (zero-filled from the PEI pool), fills its
// defaults, stores the record's address through `handle` and returns a
// status; it leaves *handle untouched and returns EFI_OUT_OF_RESOURCES when
// it cannot allocate, and the assembly then skips that policy. An update step
// takes the record's address and fills it from the board, the boot mode, the
// variables and the hardware.
#pragma once

#include "pi/pi_types.h"

namespace peim {

[[nodiscard]] pi::Status CreatePchPolicy(void** handle);
[[nodiscard]] pi::Status UpdatePchPolicy(void* record);

[[nodiscard]] pi::Status CreateCpuPolicy(void** handle);
[[nodiscard]] pi::Status UpdateCpuPolicy(void* record);

// The system-agent policy is a ConfigBlockTable with its blocks.
[[nodiscard]] pi::Status CreateSaPolicy(void** handle);
[[nodiscard]] pi::Status UpdateSaPolicy(void* table);

[[nodiscard]] pi::Status UpdateMePolicy(void* record);

}  // namespace peim
