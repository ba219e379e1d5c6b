// The GPIO engine: board pad tables, event status, GPE group assignment, pad
// ownership and locks, all in the PCH sideband space.
#pragma once

#include <stdint.h>

#include "pi/pi_types.h"

namespace peim {

// One pad of a board table: three little-endian 32-bit words.
struct GpioPadEntry {
  uint32_t pad_id;   // 31:24 series tag, 23:16 group index, 15:0 pad number
  uint32_t config0;
  uint32_t config1;
};
static_assert(sizeof(GpioPadEntry) == 12);
static_assert(offsetof(GpioPadEntry, config0) == 4);
static_assert(offsetof(GpioPadEntry, config1) == 8);

inline constexpr uint32_t kBoardGpioTableEntries = 192;

// Applies a board table of kBoardGpioTableEntries entries. EFI_SUCCESS, or
// EFI_INVALID_PARAMETER at the first entry whose group or pad is out of range.
pi::Status ProgramGpioTable(const GpioPadEntry* table);
pi::Status ClearGpioEvents();
pi::Status AssignGpeGroups();

}  // namespace peim
