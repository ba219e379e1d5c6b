#include "sim/machine/chipset/acpi_pm_block.h"

namespace sim {

AcpiPmBlock::AcpiPmBlock(const Clock& clock) : RegisterBlock("acpi pm block"), clock_(clock) {
  Define(kPm1Status, 2, 0, 0xFFFF, 0xFFFF);
  Define(kPm1Enable, 2, 0);
  Define(kPm1Control, 4, 0, ~kSleepEnable);
  Define(kPmTimer, 4, 0, 0);
  Define(kSmiStatus, 4, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  Define(kOffset9C, 4, 0);
}

// The timer's register stores nothing: a read inside it gets the clock's
// count (an access across its edge is declined, as any other).
uint64_t AcpiPmBlock::Read(uint32_t offset, unsigned width) {
  if (InTimer(offset, width)) {
    const uint64_t lanes = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return (clock_.PmTimer() >> (8 * (offset - kPmTimer))) & lanes;
  }
  return RegisterBlock::Read(offset, width);
}

}  // namespace sim
