// The ACPI power-management I/O block (256 ports, at 0x1800 once the PMC
// function decodes it): PM1 status (write one to clear; bit 15 is the wake
// status), PM1 enable, PM1 control (sleep type in bits 10..12; the sleep
// enable bit 13 is write-only and reads 0), the PM timer at +8 (the machine's
// clock), the SMI status word at +0x34 and the word at +0x9C.
#pragma once

#include <stdint.h>

#include "sim/machine/chipset/register_block.h"
#include "sim/machine/machine.h"

namespace sim {

class AcpiPmBlock : public RegisterBlock {
 public:
  static constexpr uint32_t kSize = 0x100;
  static constexpr uint32_t kPm1Status = 0x00;   // 16-bit
  static constexpr uint32_t kPm1Enable = 0x02;   // 16-bit
  static constexpr uint32_t kPm1Control = 0x04;  // 32-bit
  static constexpr uint32_t kPmTimer = 0x08;     // 32-bit, read-only
  static constexpr uint32_t kSmiStatus = 0x34;   // 32-bit
  static constexpr uint32_t kOffset9C = 0x9C;    // 32-bit
  static constexpr uint16_t kWakeStatus = 1u << 15;
  static constexpr uint32_t kSleepTypeMask = 0x7u << 10;
  static constexpr uint32_t kSleepEnable = 1u << 13;
  static constexpr uint32_t kSmiStatusBit13 = 1u << 13;

  explicit AcpiPmBlock(const Clock& clock);

  // Scenario state.
  void set_pm1_status(uint16_t value) { Set(kPm1Status, value); }
  uint16_t pm1_status() const { return static_cast<uint16_t>(Get(kPm1Status)); }
  uint16_t pm1_enable() const { return static_cast<uint16_t>(Get(kPm1Enable)); }
  uint32_t pm1_control() const { return Get(kPm1Control); }
  uint32_t sleep_type() const { return (Get(kPm1Control) & kSleepTypeMask) >> 10; }
  void set_smi_status(uint32_t value) { Set(kSmiStatus, value); }
  uint32_t smi_status() const { return Get(kSmiStatus); }
  uint32_t offset_9c() const { return Get(kOffset9C); }

  uint64_t Read(uint32_t offset, unsigned width) override;
  bool Claims(uint32_t offset, unsigned width) const override {
    // The timer, polled by the module's calibration, answered without a
    // search of the block's registers.
    return InTimer(offset, width) || RegisterBlock::Claims(offset, width);
  }

 private:
  // An access inside the timer's register.
  static bool InTimer(uint32_t offset, unsigned width) {
    return offset >= kPmTimer && offset + width <= kPmTimer + 4;
  }
  const Clock& clock_;
};

}  // namespace sim
