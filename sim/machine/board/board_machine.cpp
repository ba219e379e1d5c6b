/*
 * Adds the board's devices to a machine whose PCH is already built: it needs the finished
 * PchDevices, because the SMBus host's ports are mapped by the SMBus function, when there is one.
 */
#include "sim/machine/board/board_machine.h"

namespace sim {

BoardDevices AddBoard(Machine& machine, const PchDevices& pch, const BoardConfig& config) {
  BoardDevices board;
  board.smbus_host = machine.Add<SmbusHost>(machine.clock());
  if (pch.smbus != nullptr) pch.smbus->AttachIoBlock(board.smbus_host, SmbusHost::kIoSize);
  board.fru_eeprom = board.smbus_host->AddTarget<SmbusEeprom>(kFruEepromAddress, config.fru);
  board.fru_eeprom->set_absent(config.fru_absent);
  board.io = AddBoardIo(machine);
  board.io.window->set_platform_type(config.platform_type);
  board.io.registers->Set(BoardRegisters::kHomePage, config.home_page);
  return board;
}

}  // namespace sim
