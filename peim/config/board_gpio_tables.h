// The two board GPIO tables: the same 192 H-series pads, in ascending pad id
// order, differing in seven pads. The image carries table A as runs of pads
// and table B as table A's runs with its seven changes.
#pragma once

#include "board/gpio.h"

namespace peim {

// For platform types with any of bits 5:0 set.
extern const GpioRunTable BoardGpioTableA;
// For the others.
extern const GpioRunTable BoardGpioTableB;

// A run table's pads as the entries ProgramGpioTable takes, in order.
struct BoardGpioTable {
  GpioPadEntry entries[kBoardGpioTableEntries];

  constexpr operator const GpioPadEntry*() const { return entries; }
};
// The entries of a board table (it has kBoardGpioTableEntries pads).
BoardGpioTable BoardGpioEntriesOf(const GpioRunTable& table);

}  // namespace peim
