// Building the memory-init service table (config block 5).
#pragma once

#include "pi/pi_types.h"

namespace peim {

// Fills config block 5 as the table creation left it (header written, rest
// zero): the memory data buffers with the built-in data, the 44 service
// slots, the reserve size and the constant byte at 0x10C. EFI_OUT_OF_RESOURCES
// at the first buffer that cannot be allocated: the slots stay empty and the
// buffer pointers stored so far remain. Else EFI_SUCCESS.
[[nodiscard]] pi::Status BuildMemoryInitServiceTable(void* block);

}  // namespace peim
