// The ACPI power-management timer: a free-running 24-bit counter at
// 3.579545 MHz, read as a 32-bit register whose upper byte is 0. Its count
// comes from the machine's clock, so it advances in step with the TSC. The
// ACPI I/O block model embeds one and forwards its timer offset to it.
#pragma once

#include <stdint.h>

#include "sim/machine/machine.h"

namespace sim {

class PmTimer : public Device {
 public:
  static constexpr uint16_t kDefaultPort = 0x1808;
  static constexpr uint32_t kSize = 4;

  explicit PmTimer(const Clock& clock) : clock_(clock) {}

  const char* name() const override { return "acpi pm timer"; }
  uint32_t Value() const { return clock_.PmTimer(); }
  uint64_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint64_t value) override {}  // read-only
  bool Claims(uint32_t offset, unsigned width) const override { return offset + width <= kSize; }

 private:
  const Clock& clock_;
};

// A timer on its own at `port` (4 ports), for machines without the ACPI block.
PmTimer* AddPmTimer(Machine& machine, uint16_t port = PmTimer::kDefaultPort);

}  // namespace sim
