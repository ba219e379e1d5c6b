// The host world made to answer like the QEMU virtual machine the module is
// booted in. Its definition is the shipped scenario virtual-machine.json
// (premem-boot boots it too): none of the module's chipset or board, no PPI
// of ours, no variable, permanent memory reported before the variable PPI.
#pragma once

#include <memory>

#include "pi/pi_types.h"
#include "sim/scenario/boot_runner.h"
#include "sim/scenario/scenario.h"

namespace qemu_probe {

inline sim::Scenario VirtualMachineScenario(pi::BootMode boot_mode) {
  sim::Scenario s = sim::LoadScenarioFile(PREMEM_SCENARIO_DIR "/virtual-machine.json");
  s.boot_mode = boot_mode;
  return s;
}

// Its machine and Foundation, before any phase has run.
inline std::unique_ptr<sim::BootRun> VirtualMachineWorld(pi::BootMode boot_mode) {
  return std::make_unique<sim::BootRun>(VirtualMachineScenario(boot_mode));
}

}  // namespace qemu_probe
