// Finding blocks of a ConfigBlockTable.
#pragma once

#include "premem/config_block.h"

namespace peim {

// The header of the first block with `id`, through *block (written only on
// success). EFI_INVALID_PARAMETER for an id of 64 or more, EFI_NOT_FOUND when
// no block has it.
[[nodiscard]] pi::Status GetConfigBlock(const void* table, uint16_t id, void** block);

}  // namespace peim
