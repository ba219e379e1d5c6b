// The image's configuration: the constant tables, as compiled in.
#include "config/board_gpio_tables.h"
#include "config/build_config.h"
#include "config/pch_options.h"
#include "config/sa_options.h"

namespace peim {

const uint8_t* ActivePchOptions() { return PchOptions.byte; }
const uint8_t* ActiveSaOptions() { return SaOptions; }
const uint8_t* ActivePlatformOptions() { return PlatformOptions; }

pi::Status ProgramBoardGpioTable(bool table_a) {
  return ProgramGpioTable(table_a ? BoardGpioTableA : BoardGpioTableB);
}

}  // namespace peim
