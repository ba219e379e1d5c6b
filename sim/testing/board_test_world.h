// A module world with the PCH models and the board around them, for
// identification and board setup tests: the SMBus host decodes where the
// SMBus function is programmed, the FRU EEPROM answers at 0x57.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/post_code.h"
#include "sim/testing/module_world.h"

namespace board_test {

inline constexpr uint16_t kSmbusIoBase = 0xEFA0;
// What the SMBus function's I/O base holds before identification opens it.
inline constexpr uint32_t kFoundSmbusIoBase = 0x0000F041;

struct BoardWorld {
  BoardWorld() {
    pch = sim::BuildPchMachine(world.machine);
    board = sim::AddBoard(world.machine, pch);
    pch.smbus->Set(sim::SmbusFunction::kHostBase, 4, kFoundSmbusIoBase);
    pch.smbus->Remap();
    lpc = pch.lpc;
    smbus_config = pch.smbus;
    host = board.smbus_host;
    eeprom = board.fru_eeprom;
    io = board.io;
    post_codes = world.machine.Add<sim::PostCodePort>(world.machine.clock());
    world.machine.MapIo(sim::PostCodePort::kPort, sim::PostCodePort::kSize, post_codes);
  }

  // What identification does before its reads, for tests of a single read.
  void OpenSmbus() {
    pch.smbus->Set(sim::SmbusFunction::kHostBase, 4, kSmbusIoBase | 1);
    pch.smbus->Set(sim::PciConfigSpace::kCommand, 2, sim::PciConfigSpace::kCommandIoSpace);
    pch.smbus->Remap();
  }
  void LoadFru(const std::vector<uint8_t>& image) { eeprom->Load(image); }
  void LoadProductName(const std::string& name) {
    eeprom->Load(sim::FruImageBuilder().ProductName(name).Build());
  }
  // Long bounded waits: a pause stands for 10 us so that each 10 us delay is
  // one or two pauses, and the trace keeps nothing.
  void MakeWaitsCheap() {
    world.machine.costs().pause_ns = 10000;
    world.machine.trace().set_enabled(false);
  }

  sim::ModuleWorld world;
  sim::PchDevices pch;
  sim::BoardDevices board;
  sim::PciConfigSpace* lpc = nullptr;
  sim::SmbusFunction* smbus_config = nullptr;
  sim::SmbusHost* host = nullptr;
  sim::SmbusEeprom* eeprom = nullptr;
  sim::BoardIo io = {};
  sim::PostCodePort* post_codes = nullptr;
};

}  // namespace board_test
