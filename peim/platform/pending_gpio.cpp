// A step of the main sequence whose subsystem is not built yet: it does
// nothing and reports nothing, and this file goes when the subsystem lands.
#include "board/gpio.h"
#include "config/board_gpio_tables.h"

namespace peim {

pi::Status ProgramGpioTable(const GpioPadEntry*) { return pi::EFI_SUCCESS; }
pi::Status ClearGpioEvents() { return pi::EFI_SUCCESS; }
pi::Status AssignGpeGroups() { return pi::EFI_SUCCESS; }
const GpioPadEntry BoardGpioTableA[kBoardGpioTableEntries] = {};
const GpioPadEntry BoardGpioTableB[kBoardGpioTableEntries] = {};

}  // namespace peim
