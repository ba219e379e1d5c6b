// Runs a whole simulated boot of the module from a scenario: builds the
// machine and the PEI Foundation the scenario describes, then plays the
// boot's phases in order, as the rest of the firmware would:
//   0. "platform": other modules install the PPIs the scenario has (capsule,
//      PCD, settings guard, PCH extension);
//   1. "dispatch": the Foundation dispatches ModuleEntry;
//   2. "variables": another module installs the read-only variable PPI, and
//      the module's main sequence runs in its notification;
//   3. "memory": the memory initialization module installs the cache PPI
//      (unless the scenario leaves it out); its client reads the SPDs through
//      the module's memory-init services, publishes the memory map and hands
//      memory to the Foundation, which installs the permanent-memory PPI (with
//      fixed memory: the scenario's resource HOBs and one for the memory),
//      and the module's memory-discovered notification runs.
// A scenario whose firmware reports memory first runs phase 3 before phase
// 2; one without the chipset boots on an open bus (the virtual machine's
// world). A reset request ends the boot inside the phase where it happens;
// the phases after it do not run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/foundation/pcd_ppi.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/pch_machine.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/post_code.h"
#include "sim/machine/smbus/spd_eeprom.h"
#include "sim/meminit_client/meminit_client.h"
#include "sim/ppis/cache_ppi.h"
#include "sim/ppis/capsule_ppi.h"
#include "sim/ppis/pch_extension_ppi.h"
#include "sim/ppis/settings_guard_ppi.h"
#include "sim/ppis/variable_ppi.h"
#include "sim/scenario/scenario.h"
#include "sim/testing/module_world.h"

namespace sim {

struct PhaseRecord {
  std::string name;  // "platform", "dispatch", "variables", "memory"
  std::string what;  // one line: what the phase does
  bool ran = false;
  std::string skipped_because;  // when not run
  uint64_t start_ns = 0, end_ns = 0;
  bool has_status = false;
  pi::Status status = pi::EFI_SUCCESS;    // of the service call that drove the phase
  std::string ended_by;                   // empty when it returned; else a reset or a machine stop
  size_t event_begin = 0, event_end = 0;  // foundation events of the phase
  uint64_t trace_begin = 0, trace_end = 0;  // machine accesses of the phase (Trace::recorded())
  // Virtual time of the phase by the device it followed an access of
  // (DeviceAccessCount::ns), in the order devices were first accessed;
  // devices with none left out; last, "unclaimed" for the time after faults.
  std::vector<std::pair<std::string, uint64_t>> device_ns;
};

struct ResetRecord {
  bool requested = false;
  unsigned type = 0;  // the value written to the reset control register
  std::string phase;
  uint64_t time_ns = 0;
};

class BootRun {
 public:
  // Builds the world; throws ScenarioError when a file the scenario names
  // cannot be used (its message names the key and the file).
  explicit BootRun(const Scenario& scenario);
  ~BootRun();
  BootRun(const BootRun&) = delete;
  BootRun& operator=(const BootRun&) = delete;

  // Runs every phase (once).
  void Run();

  // The entry the "dispatch" phase hands to the Foundation: the host build's
  // ModuleEntry unless an execution engine for the image gives its own (set
  // before Run).
  void set_entry(pi::ModuleEntryPoint entry) { entry_ = entry; }
  // How the memory phase runs the memory-initialization client: natively by
  // default (its calls of the service slots are host calls, so the module
  // must be the host build). An execution engine for the image gives its own
  // runner; with another entry and no runner the memory phase installs the
  // scenario's fixed memory instead, and says so.
  using MemoryInitRunner = std::function<pi::Status(
      const void* const* services, const MemInitClientConfig* config, MemInitClientResult* result)>;
  void set_memory_init_runner(MemoryInitRunner runner) { meminit_runner_ = std::move(runner); }

  const Scenario& scenario() const { return scenario_; }
  ModuleWorld& world() { return *world_; }
  const ModuleWorld& world() const { return *world_; }
  Machine& machine() { return world_->machine; }
  const Machine& machine() const { return world_->machine; }
  PeiFoundation& foundation() { return world_->foundation; }
  const PeiFoundation& foundation() const { return world_->foundation; }
  const VariablePpi& variables() const { return *variables_; }
  const PostCodePort& post_codes() const { return *post_codes_; }
  const PchDevices& pch() const { return pch_; }
  const BoardDevices& board() const { return board_; }
  // The GPIO communities; null for a PCH of neither series.
  const GpioCommunities* gpio() const { return gpio_ ? &*gpio_ : nullptr; }
  // The PCD PPI stand-in; null when the scenario has none.
  const PcdPpiStandIn* pcd() const { return pcd_.get(); }
  // The cache PPI stand-in; null when the scenario has none.
  const CachePpi* cache() const { return cache_.get(); }
  // The settings guard and PCH extension stand-ins; null unless the scenario
  // has them.
  const SettingsGuardPpi* settings_guard() const { return settings_guard_.get(); }
  const PchExtensionPpi* pch_extension() const { return pch_extension_.get(); }
  // What the memory-initialization client did; null when the scenario uses
  // fixed memory or the memory phase did not run.
  const MemInitClientResult* meminit() const { return meminit_.get(); }
  // The SPD EEPROM of each scenario slot (null for an absent slot), in the
  // scenario's order.
  const std::vector<const SpdEeprom*>& spd_eeproms() const { return spd_eeproms_; }
  const std::vector<PhaseRecord>& phases() const { return phases_; }
  const PhaseRecord* phase(const std::string& name) const;
  const ResetRecord& reset() const { return reset_; }
  // Whether the PPI was installed by this harness (standing in for another
  // module) rather than by the module under test.
  bool InstalledByHarness(const InstalledPpi& ppi) const;
  // Whether the HOB is one the harness created (the resource HOBs of fixed
  // memory, as the memory initialization module leaves them).
  bool CreatedByHarness(const pi::HobHeader* hob) const { return harness_hobs_.count(hob) != 0; }

 private:
  template <typename Step>
  void RunPhase(PhaseRecord* phase, Step step);

  Scenario scenario_;
  std::unique_ptr<ModuleWorld> world_;
  std::unique_ptr<VariablePpi> variables_;
  std::unique_ptr<CapsulePpi> capsule_;
  std::unique_ptr<PcdPpiStandIn> pcd_;
  std::unique_ptr<CachePpi> cache_;
  std::unique_ptr<SettingsGuardPpi> settings_guard_;
  std::unique_ptr<PchExtensionPpi> pch_extension_;
  PostCodePort* post_codes_ = nullptr;
  PchDevices pch_;
  BoardDevices board_;
  std::optional<GpioCommunities> gpio_;
  std::vector<PhaseRecord> phases_;
  std::unique_ptr<MemInitClientResult> meminit_;
  MemoryInitRunner meminit_runner_;
  std::vector<const SpdEeprom*> spd_eeproms_;
  ResetRecord reset_;
  std::set<const void*> harness_interfaces_;
  std::set<const void*> harness_hobs_;
  pi::ModuleEntryPoint entry_;
  bool ran_ = false;
  bool stopped_ = false;  // a phase ended by a reset or a machine stop
};

}  // namespace sim
