// Legacy ports of the PCH: the 8254 interval timer (0x40..0x43), NMI status
// and control (0x61) and the reset control register (0xCF9).
#pragma once

#include <stdint.h>

#include "sim/machine/chipset/register_block.h"
#include "sim/machine/machine.h"

namespace sim {

// The 8254: control words at +3 select a counter, its access mode and its
// mode; data writes at +0..+2 load its count (low byte, high byte or both,
// low first). Counting itself is not modelled: a read returns the loaded
// count's low byte.
class Pit8254 : public Device {
 public:
  static constexpr uint32_t kSize = 4;
  struct Counter {
    bool programmed = false;
    uint8_t access = 0;  // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode = 0;
    bool bcd = false;
    uint16_t count = 0;
    bool high_next = false;
  };

  const char* name() const override { return "8254 timer"; }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  bool Claims(uint32_t offset, unsigned width) const override {
    return width == 1 && offset < kSize;
  }

  const Counter& counter(unsigned index) const { return counters_[index]; }

 private:
  Counter counters_[3];
};

// Port 0x61: bits 0..3 read and write (bits 2 and 3 disable the NMI
// sources); bits 4..7 are status and read 0 here.
class NmiStatusControl : public RegisterBlock {
 public:
  NmiStatusControl() : RegisterBlock("nmi status and control") { Define(0, 1, 0, 0x0F); }
  uint8_t value() const { return static_cast<uint8_t>(Get(0)); }
};

// Port 0xCF9: a write with bit 2 set resets the platform, which here ends
// the run by throwing ResetRequested with the byte written. Other writes are
// stored (bit 1 selects the reset kind, bit 3 a full reset).
class ResetControl : public RegisterBlock {
 public:
  static constexpr uint16_t kPort = 0xCF9;
  static constexpr uint8_t kResetCpu = 1u << 2;
  ResetControl();
  void Write(uint32_t offset, unsigned width, uint64_t value) override;
  // Number of resets requested (each also threw).
  unsigned resets() const { return resets_; }

 private:
  unsigned resets_ = 0;
};

}  // namespace sim
