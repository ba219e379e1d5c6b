// The board around a PCH model: the SMBus host controller behind the SMBus
// function (mapped where software programs it), the FRU EEPROM at 0x57
// holding a board's FRU image, and the board's own I/O.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/machine/board/board_io.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/smbus/fru_image.h"
#include "sim/machine/smbus/smbus_host.h"

namespace sim {

inline constexpr uint8_t kFruEepromAddress = 0x57;

struct BoardConfig {
  // The FRU EEPROM's 256 bytes; the default names a known board.
  std::vector<uint8_t> fru =
      FruImageBuilder().Manufacturer("Board maker").ProductName("Yarrin ULT").Build();
  bool fru_absent = false;  // no device answers at 0x57
  uint8_t platform_type = 0;
  uint8_t home_page = 0;  // low 4 bits of port 0xA03
};

struct BoardDevices {
  SmbusHost* smbus_host = nullptr;
  SmbusEeprom* fru_eeprom = nullptr;
  BoardIo io = {};
};

// When the PCH has no SMBus function the host is left unmapped.
BoardDevices AddBoard(Machine& machine, const PchDevices& pch,
                      const BoardConfig& config = BoardConfig());

}  // namespace sim
