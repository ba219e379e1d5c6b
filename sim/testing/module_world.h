// A machine and a PEI Foundation wired together the way module code expects:
// the machine is current for the facade, SIDT reports the Foundation's IDT
// (so the services pointer below it is found), the Foundation's events carry
// the machine's virtual time, and an ACPI PM timer ticks at port 0x1808 for
// the module's TSC calibration. Tests and tools build on it; device models are
// added to `machine` after construction (a later mapping of the PM timer's
// ports wins, so a full ACPI block model may replace it).
#pragma once

#include "pi/pi_services.h"
#include "sim/foundation/pei_foundation.h"
#include "sim/machine/machine.h"
#include "sim/machine/pm_timer.h"

namespace sim {

class ModuleWorld {
 public:
  explicit ModuleWorld(FoundationOptions options = FoundationOptions())
      : foundation(std::move(options)), scope_(&machine) {
    machine.set_idt_base(foundation.idt_base());
    foundation.set_clock([this] { return machine.clock().now_ns(); });
    pm_timer = AddPmTimer(machine);
  }
  ModuleWorld(const ModuleWorld&) = delete;
  ModuleWorld& operator=(const ModuleWorld&) = delete;

  pi::Services services() const { return foundation.services(); }

  Machine machine;
  PeiFoundation foundation;
  PmTimer* pm_timer = nullptr;

 private:
  ScopedMachine scope_;
};

}  // namespace sim
