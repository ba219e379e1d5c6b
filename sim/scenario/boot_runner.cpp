#include "sim/scenario/boot_runner.h"

#include <exception>
#include <fstream>
#include <iterator>

#include "sim/foundation/guid.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/machine_exceptions.h"

// The module under test.
extern "C" pi::Status ModuleEntry(pi::FileHandle file, pi::Services services);

namespace sim {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path, const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(key + ": cannot read file " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

FoundationOptions OptionsFor(const Scenario& s) {
  FoundationOptions options;
  options.car_size = s.hob_region_size;
  options.boot_mode = s.boot_mode;
  return options;
}

// The store's variables, then the scenario's: a scenario variable replaces a
// store variable of the same name and GUID.
std::vector<Variable> VariablesFor(const Scenario& s) {
  std::vector<Variable> all;
  if (!s.variable_store.empty()) {
    std::string error;
    if (!LoadVariableStoreFile(ReadFile(s.variable_store, "$.variable_store"), &all, &error)) {
      throw ScenarioError("$.variable_store: " + s.variable_store + ": not a usable variable store: " + error);
    }
  }
  for (const Variable& v : s.variables) {
    bool replaced = false;
    for (Variable& old : all) {
      if (old.name == v.name && SameGuid(old.vendor, v.vendor)) {
        old = v;
        replaced = true;
      }
    }
    if (!replaced) all.push_back(v);
  }
  return all;
}

BoardConfig BoardConfigFor(const BoardSpec& b) {
  BoardConfig config;
  if (b.fru_image.empty()) {
    config.fru = FruImageForProductName(b.fru_product_name);
  } else {
    config.fru = ReadFile(b.fru_image, "$.board.fru_image");
    if (config.fru.size() > SmbusEeprom::kSize) {
      throw ScenarioError("$.board.fru_image: " + b.fru_image + ": " + std::to_string(config.fru.size()) +
                          " bytes, more than the EEPROM's " + std::to_string(SmbusEeprom::kSize));
    }
  }
  config.fru_absent = b.eeprom_absent;
  config.platform_type = b.platform_type;
  return config;
}

void SetUpProcessor(Machine& machine, const ProcessorSpec& p) {
  machine.clock().set_tsc_hz(p.tsc_hz);
  std::map<uint32_t, CpuidLeaf> cpuid = DefaultCpuid();
  for (const auto& [leaf, regs] : p.cpuid) cpuid[leaf] = regs;
  for (const auto& [leaf, r] : cpuid) machine.SetCpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
  std::map<uint32_t, uint64_t> msrs = DefaultMsrs();
  for (const auto& [index, value] : p.msrs) msrs[index] = value;
  for (const auto& [index, value] : msrs) machine.SetMsr(index, value);
  machine.set_getsec_capabilities(p.getsec_capabilities);
}

}  // namespace

BootRun::BootRun(const Scenario& scenario)
    : scenario_(scenario), world_(std::make_unique<ModuleWorld>(OptionsFor(scenario))), entry_(&ModuleEntry) {
  Machine& m = world_->machine;
  SetUpProcessor(m, scenario_.processor);
  pch_ = BuildPchMachine(m, scenario_.pch);
  for (const auto& [index, value] : scenario_.cmos) pch_.cmos->Set(index, value);
  board_ = AddBoard(m, pch_, BoardConfigFor(scenario_.board));
  board_.smbus_host->set_never_idle(scenario_.board.smbus_never_idle);
  if (scenario_.board.smbus_bus_error_at_byte >= 0) {
    board_.smbus_host->BusErrorAtByte(scenario_.board.smbus_bus_error_at_byte);
  }
  if (auto series = GpioSeriesOfLpcDevice(scenario_.pch.lpc_device_id)) {
    GpioOptions gpio;
    gpio.ports = &pch_.sideband;
    gpio_ = AddGpioCommunities(m, *series, gpio);
  }
  post_codes_ = m.Add<PostCodePort>(m.clock());
  m.MapIo(PostCodePort::kPort, PostCodePort::kSize, post_codes_);

  for (size_t i = 0; i < scenario_.firmware_volumes.size(); ++i) {
    std::string key = "$.firmware_volumes[" + std::to_string(i) + "]";
    std::string error;
    if (!world_->foundation.AddFirmwareVolume(ReadFile(scenario_.firmware_volumes[i], key), &error)) {
      throw ScenarioError(key + ": " + scenario_.firmware_volumes[i] + ": not a usable firmware volume: " +
                          error);
    }
  }
  variables_ = std::make_unique<VariablePpi>(VariablesFor(scenario_));
  harness_interfaces_.insert(variables_->interface());
  if (scenario_.ppis.capsule) {
    capsule_ = std::make_unique<CapsulePpi>(scenario_.capsule_update_pending);
    harness_interfaces_.insert(capsule_->interface());
  }
  if (scenario_.ppis.pcd) {
    pcd_ = std::make_unique<PcdPpiStandIn>();
    harness_interfaces_.insert(pcd_->interface());
  }
  if (scenario_.ppis.settings_guard) {
    settings_guard_ = std::make_unique<SettingsGuardPpi>(*scenario_.ppis.settings_guard);
    harness_interfaces_.insert(settings_guard_->interface());
  }
  if (scenario_.ppis.pch_extension) {
    pch_extension_ = std::make_unique<PchExtensionPpi>(*scenario_.ppis.pch_extension);
    harness_interfaces_.insert(pch_extension_->interface());
  }
  if (scenario_.ppis.cache) {
    cache_ = std::make_unique<CachePpi>();
    harness_interfaces_.insert(cache_->interface());
  }

  const char* phases[][2] = {
      {"platform", "other modules install their PPIs before the module is dispatched"},
      {"dispatch", "the Foundation dispatches ModuleEntry"},
      {"variables", "the read-only variable PPI is installed; the main sequence runs"},
      {"memory", "the cache PPI and permanent memory are installed with its resource HOB; the "
                 "memory-discovered notification runs"},
  };
  for (const auto& p : phases) {
    PhaseRecord record;
    record.name = p[0];
    record.what = p[1];
    phases_.push_back(record);
  }
}

BootRun::~BootRun() = default;

bool BootRun::InstalledByHarness(const InstalledPpi& ppi) const {
  return harness_interfaces_.count(ppi.interface) != 0 ||
         SameGuid(ppi.guid, kPermanentMemoryInstalledPpiGuid);
}

const PhaseRecord* BootRun::phase(const std::string& name) const {
  for (const PhaseRecord& p : phases_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

template <typename Step>
void BootRun::RunPhase(PhaseRecord* phase, Step step) {
  Machine& m = world_->machine;
  PeiFoundation& f = world_->foundation;
  if (stopped_) {
    phase->skipped_because = "the boot ended in an earlier phase";
    return;
  }
  phase->ran = true;
  phase->start_ns = m.clock().now_ns();
  phase->event_begin = f.events().size();
  phase->trace_begin = m.trace().recorded();
  try {
    phase->status = step();
    phase->has_status = true;
  } catch (const ResetRequested& reset) {
    reset_.requested = true;
    reset_.type = reset.type();
    reset_.phase = phase->name;
    reset_.time_ns = m.clock().now_ns();
    phase->ended_by = "a reset request";
    stopped_ = true;
  } catch (const std::exception& stop) {
    // A device model ended the boot from inside an access.
    phase->ended_by = stop.what();
    stopped_ = true;
  }
  phase->end_ns = m.clock().now_ns();
  phase->event_end = f.events().size();
  phase->trace_end = m.trace().recorded();
}

void BootRun::Run() {
  if (ran_) return;
  if (entry_ != &ModuleEntry && !scenario_.build_config.empty()) {
    throw ScenarioError(std::string(scenario_.build_config.options.empty() ? "$.gpio_tables" : "$.options") +
                        ": an image keeps its compiled-in tables; the key applies to the host build's module only");
  }
  ran_ = true;
  // The module reads the scenario's option bytes and GPIO tables for this boot.
  ScopedBuildConfig build_config(scenario_.build_config);
  PeiFoundation& f = world_->foundation;
  const FaultSpec& faults = scenario_.faults;
  if (faults.fail_pool_allocation != 0) {
    if (faults.from_then_on) {
      f.FailAllocatePoolFrom(faults.fail_pool_allocation);
    } else {
      f.FailNthAllocatePool(faults.fail_pool_allocation);
    }
  }
  if (faults.fail_hob_creation != 0) {
    if (faults.from_then_on) {
      f.FailCreateHobFrom(faults.fail_hob_creation);
    } else {
      f.FailNthCreateHob(faults.fail_hob_creation);
    }
  }

  PhaseRecord& platform = phases_[0];
  if (capsule_ || pcd_ || settings_guard_ || pch_extension_) {
    RunPhase(&platform, [&] {
      pi::Status status = pi::EFI_SUCCESS;
      if (capsule_) status = capsule_->Install(f);
      if (pcd_ && status == pi::EFI_SUCCESS) status = pcd_->Install(f);
      if (settings_guard_ && status == pi::EFI_SUCCESS) status = settings_guard_->Install(f);
      if (pch_extension_ && status == pi::EFI_SUCCESS) status = pch_extension_->Install(f);
      return status;
    });
  } else {
    platform.skipped_because = "the scenario has no outside PPI to install before the module";
  }
  RunPhase(&phases_[1], [&] { return f.Dispatch(entry_); });

  if (scenario_.ppis.read_only_variable) {
    RunPhase(&phases_[2], [&] { return variables_->Install(f); });
  } else {
    phases_[2].skipped_because = "the scenario has no read-only variable PPI";
  }

  if (scenario_.memory.install) {
    RunPhase(&phases_[3], [&] {
      // The memory initialization module offers caching before it reports
      // memory, so that the memory-discovered notification can program it.
      if (cache_) {
        const pi::Status status = cache_->Install(f);
        if (status != pi::EFI_SUCCESS) return status;
      }
      return f.InstallPermanentMemory(scenario_.memory.base, scenario_.memory.size);
    });
  } else {
    phases_[3].skipped_because = "the scenario installs no permanent memory";
  }
}

}  // namespace sim
