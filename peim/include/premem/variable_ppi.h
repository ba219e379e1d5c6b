// EFI_PEI_READ_ONLY_VARIABLE2_PPI: the interface through which the module
// reads UEFI variables.
#pragma once

#include "pi/pi_services.h"

namespace pi {

// Two PPI interfaces as tables of function pointers; callers reach a function by its position, so
// the member order is part of the contract with the module that publishes the table.
struct ReadOnlyVariable2Ppi;

using GetVariableFn = Status (*)(const ReadOnlyVariable2Ppi* self, const char16_t* name,
                                 const Guid* vendor, uint32_t* attributes, Uintn* data_size,
                                 void* data);
using NextVariableNameFn = Status (*)(const ReadOnlyVariable2Ppi* self, Uintn* name_size,
                                      char16_t* name, Guid* vendor);

struct ReadOnlyVariable2Ppi {
  GetVariableFn GetVariable;
  NextVariableNameFn NextVariableName;
};
// Two 4-byte pointers, so this header compiles only for a 32-bit target.
static_assert(sizeof(ReadOnlyVariable2Ppi) == 8);

// EFI_PEI_RESET_PPI.
struct ResetPpi {
  Status (*ResetSystem)(Services services);
};
static_assert(sizeof(ResetPpi) == 4);

}  // namespace pi
