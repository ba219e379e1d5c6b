// Sideband port 0xEF: the copies of device 31's decode settings. Bit 31 of
// 0x2234 locks them: while it is set every other register of the port
// ignores writes. The lock register itself and 0x274C (bit 10: register 0xD8
// lives in 0:31.0 when set, in 0:31.5 when clear) are read-only.
#pragma once

#include <stdint.h>

#include "sim/machine/sideband_registers.h"

namespace sim {

class MirrorPort : public SidebandRegisters {
 public:
  static constexpr uint8_t kPortId = 0xEF;
  static constexpr uint16_t kLock = 0x2234;
  static constexpr uint32_t kLocked = 1u << 31;
  static constexpr uint16_t kGenericRange0 = 0x2730;  // four, 4 bytes apart
  static constexpr uint16_t kDecodeD8 = 0x2744;
  static constexpr uint16_t kDecodeD8Owner = 0x274C;
  static constexpr uint32_t kDecodeD8OnLpc = 1u << 10;
  static constexpr uint16_t kDecodeSelect = 0x2770;
  static constexpr uint16_t kIoDecodeEnables = 0x2774;
  static constexpr uint16_t kTimerBlock = 0x2778;
  static constexpr uint16_t kPmMemoryBase0 = 0x27AC;
  static constexpr uint16_t kPmMemoryBase1 = 0x27B0;
  static constexpr uint16_t kAcpiBase0 = 0x27B4;
  static constexpr uint16_t kAcpiBase1 = 0x27B8;

  MirrorPort(bool locked, bool decode_d8_on_lpc);

  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool locked() const { return (Get(kLock) & kLocked) != 0; }
  void set_locked(bool locked) { Set(kLock, locked ? kLocked : 0); }
};

}  // namespace sim
