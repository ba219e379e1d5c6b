// The two board GPIO tables.
#pragma once

#include "board/gpio.h"

namespace peim {

extern const GpioPadEntry BoardGpioTableA[kBoardGpioTableEntries];
extern const GpioPadEntry BoardGpioTableB[kBoardGpioTableEntries];

}  // namespace peim
