// Shared by the GPIO engine's files: the groups of one series and the
// addresses of their registers.
#pragma once

#include <stdint.h>

#include "board/gpio.h"
#include "foundation/register_access.h"

namespace peim {

// The most groups any series has.
inline constexpr uint32_t kGpioMaxGroups = 10;

struct GpioSeriesGroups {
  const GpioGroup* table;  // null for an unsupported series
  uint32_t count;
  uint32_t first_id;  // group id of index 0
};

// The groups of a series value of GetPchSeries.
GpioSeriesGroups GpioGroupsOf(uint8_t series);

// Pad id fields.
constexpr uint32_t GpioGroupIdOf(uint32_t pad_id) { return pad_id >> 16; }
constexpr uint32_t GpioGroupIndexOf(uint32_t pad_id) { return (pad_id >> 16) & 0xFF; }
constexpr uint32_t GpioPadNumberOf(uint32_t pad_id) { return pad_id & 0xFFFF; }

// The address of a register of a group's community.
uint32_t GpioRegister(const GpioGroup& group, uint32_t offset);

}  // namespace peim
