/*
 * Builds the port's register set at construction and gates software writes on the lock bit, which
 * the simulator itself changes through Set().
 */
#include "sim/machine/chipset/mirror_port.h"

namespace sim {

MirrorPort::MirrorPort(bool locked, bool decode_d8_on_lpc)
    : SidebandRegisters("mirror port 0xEF", kPortId) {
  // The trailing 0 leaves software no writable bits here.
  Define(kLock, locked ? kLocked : 0, 0);
  Define(kDecodeD8Owner, decode_d8_on_lpc ? kDecodeD8OnLpc : 0, 0);
  for (uint16_t i = 0; i < 4; ++i) Define(uint16_t(kGenericRange0 + 4 * i), 0);
  for (uint16_t offset : {kDecodeD8, kDecodeSelect, kIoDecodeEnables, kTimerBlock, kPmMemoryBase0,
                          kPmMemoryBase1, kAcpiBase0, kAcpiBase1}) {
    Define(offset, 0);
  }
}

void MirrorPort::Write(uint32_t offset, unsigned width, uint64_t value) {
  if (locked()) return;
  SidebandRegisters::Write(offset, width, value);
}

}  // namespace sim
