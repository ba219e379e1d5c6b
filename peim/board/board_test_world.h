// A module world with the board's hardware for identification and board
// setup tests: the LPC bridge (0:31.0) and the SMBus function (0:31.4) as
// plain configuration spaces, the SMBus host at the identification base with
// the FRU EEPROM at 0x57, and the board's own I/O.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine/board/board_io.h"
#include "sim/machine/pci_config_space.h"
#include "sim/machine/smbus/fru_image.h"
#include "sim/machine/smbus/smbus_host.h"
#include "sim/testing/module_world.h"

namespace board_test {

inline constexpr uint16_t kSmbusIoBase = 0xEFA0;
inline constexpr uint8_t kFruAddress = 0x57;
// What the SMBus function holds before identification opens it.
inline constexpr uint32_t kFoundSmbusIoBase = 0x0000F041;

struct BoardWorld {
  BoardWorld() {
    lpc = world.machine.Add<sim::PciConfigSpace>("lpc 0:31.0", 0x8086, 0x9D48);
    world.machine.MapPci(0, 31, 0, lpc);
    smbus_config = world.machine.Add<sim::PciConfigSpace>("smbus 0:31.4", 0x8086, 0x9D23);
    smbus_config->Set(0x20, 4, kFoundSmbusIoBase);
    world.machine.MapPci(0, 31, 4, smbus_config);
    host = sim::AddSmbusHost(world.machine, kSmbusIoBase);
    host->Attach(kFruAddress, &eeprom);
    io = sim::AddBoardIo(world.machine);
  }

  void LoadFru(const std::vector<uint8_t>& image) { eeprom.Load(image); }
  void LoadProductName(const std::string& name) {
    eeprom.Load(sim::FruImageBuilder().ProductName(name).Build());
  }
  // Long bounded waits: a pause stands for 10 us so that each 10 us delay is
  // one or two pauses, and the trace keeps nothing.
  void MakeWaitsCheap() {
    world.machine.costs().pause_ns = 10000;
    world.machine.trace().set_enabled(false);
  }

  sim::ModuleWorld world;
  sim::SmbusEeprom eeprom;
  sim::PciConfigSpace* lpc = nullptr;
  sim::PciConfigSpace* smbus_config = nullptr;
  sim::SmbusHost* host = nullptr;
  sim::BoardIo io = {};
};

}  // namespace board_test
