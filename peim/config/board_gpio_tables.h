// The two board GPIO tables: the same 192 H-series pads, in ascending pad id
// order, differing in seven pads.
#pragma once

#include "board/gpio.h"

namespace peim {

struct BoardGpioTable {
  GpioPadEntry entries[kBoardGpioTableEntries];

  // What ProgramGpioTable takes; indexing goes through it too.
  constexpr operator const GpioPadEntry*() const { return entries; }
};

// For platform types with any of bits 5:0 set.
extern const BoardGpioTable BoardGpioTableA;
// For the others.
extern const BoardGpioTable BoardGpioTableB;

}  // namespace peim
