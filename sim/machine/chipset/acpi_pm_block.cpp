/*
 * Defines the ACPI block's registers with their reset values and write masks; Sync copies the
 * machine clock's PM timer into its register.
 */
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

void AcpiPmBlock::Sync() { Set(kPmTimer, clock_.PmTimer()); }

}  // namespace sim
