/*
 * Builds a simulated machine from a scenario and boots the module on it in four phases. The
 * constructor maps the devices, loads the input files and creates the PPIs, throwing ScenarioError
 * for input it cannot use. Run then takes the phases through RunPhase, which records status, clock
 * and per-device time in the phase's record. A reset or an exception from a step sets stopped_,
 * and the phases after it are marked skipped rather than run; a step that merely returns an error
 * status does not end the boot.
 */
#include "sim/scenario/boot_runner.h"

#include <exception>

#include "premem/memory_map.h"
#include "sim/foundation/guid.h"
#include "sim/machine/board/board_machine.h"
#include "sim/machine/chipset/register_block.h"
#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/machine_exceptions.h"
#include "sim/machine/open_bus.h"
#include "sim/steps/module_steps.h"

// The module under test.
extern "C" pi::Status ModuleEntry(pi::FileHandle file, pi::Services services);

namespace sim {
namespace {

FoundationOptions OptionsFor(const Scenario& s) {
  FoundationOptions options;
  options.car_size = s.hob_region_size;
  options.boot_mode = s.boot_mode;
  return options;
}

// The store's variables, then the scenario's: the PPI keeps one variable per
// name and GUID, so a scenario variable replaces a store variable (in its
// place in the walk) and a later scenario variable an earlier one.
std::vector<Variable> VariablesFor(const Scenario& s) {
  std::vector<Variable> all;
  if (!s.variable_store.empty()) {
    std::string error;
    if (!LoadVariableStoreFile(ReadInputFile(s.variable_store, "$.variable_store"), &all, &error)) {
      throw ScenarioError("$.variable_store: " + s.variable_store +
                          ": not a usable variable store: " + error);
    }
  }
  all.insert(all.end(), s.variables.begin(), s.variables.end());
  return all;
}

BoardConfig BoardConfigFor(const BoardSpec& b) {
  BoardConfig config;
  if (b.fru_image.empty()) {
    config.fru = FruImageForProductName(b.fru_product_name);
  } else {
    config.fru = ReadInputFile(b.fru_image, "$.board.fru_image", SmbusEeprom::kSize);
    // Only an image larger than the EEPROM is refused; a shorter one is passed on at its own
    // length.
    if (config.fru.size() > SmbusEeprom::kSize) {
      throw ScenarioError("$.board.fru_image: " + b.fru_image + ": " +
                          std::to_string(config.fru.size()) + " bytes, more than the EEPROM's " +
                          std::to_string(SmbusEeprom::kSize));
    }
  }
  config.fru_absent = b.eeprom_absent;
  config.platform_type = b.platform_type;
  return config;
}

// The bytes of a slot's SPD EEPROM: the image file or the generated DDR4
// SPD, then the damage the scenario asks for.
std::vector<uint8_t> SpdImageFor(const MemorySlotSpec& slot, size_t index) {
  // Names the scenario entry in error messages: index 1 gives "$.memory.slots[1]", and
  // ".spd_image" or ".spd" is added for the key at fault.
  const std::string key = "$.memory.slots[" + std::to_string(index) + "]";
  std::vector<uint8_t> image;
  if (!slot.spd_image.empty()) {
    image = ReadInputFile(slot.spd_image, key + ".spd_image", SpdEeprom::kSize);
    if (image.size() > SpdEeprom::kSize) {
      throw ScenarioError(key + ".spd_image: " + slot.spd_image + ": " +
                          std::to_string(image.size()) + " bytes, more than an SPD's " +
                          std::to_string(SpdEeprom::kSize));
    }
  } else {
    std::string error;
    image = Ddr4Spd(slot.ddr4, &error);
    // An empty image means the generator could not build the SPD, and `error` holds its reason.
    if (image.empty()) throw ScenarioError(key + ".spd: " + error);
  }
  // The density bits change and the CRC stays what it was.
  if (slot.damaged && image.size() > 4) image[4] ^= 0x01;
  return image;
}

// Resource HOBs of fixed memory, as a memory-initialization module would
// leave them.
pi::Status AddResources(PeiFoundation& f, const std::vector<ResourceSpec>& resources,
                        std::set<const void*>* created) {
  // Stops at the first HOB that cannot be created; those made before it stay in the list and in
  // `created`.
  for (const ResourceSpec& r : resources) {
    void* hob = nullptr;
    const pi::Status status =
        f.CreateHob(pi::HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(pi::ResourceHob), &hob);
    if (status != pi::EFI_SUCCESS) return status;
    // Kept by address, so that these HOBs can later be told from the ones the module created.
    created->insert(hob);
    auto& resource = *static_cast<pi::ResourceHob*>(hob);
    resource.owner = {};
    resource.resource_type = r.type;
    resource.resource_attributes = r.attributes;
    resource.physical_start = r.base;
    resource.resource_length = r.size;
  }
  return pi::EFI_SUCCESS;
}

void SetUpProcessor(Machine& machine, const ProcessorSpec& p) {
  machine.clock().set_tsc_hz(p.tsc_hz);
  // Defaults first, then the scenario's leaves over them. The map leaves one entry a leaf, and a
  // scenario leaf replaces all four registers of the default, not just those that differ.
  std::map<uint32_t, CpuidLeaf> cpuid = DefaultCpuid();
  for (const auto& [leaf, regs] : p.cpuid) cpuid[leaf] = regs;
  for (const auto& [leaf, r] : cpuid) machine.SetCpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
  std::map<uint32_t, uint64_t> msrs = DefaultMsrs();
  for (const auto& [index, value] : p.msrs) msrs[index] = value;
  for (const auto& [index, value] : msrs) machine.SetMsr(index, value);
  machine.set_getsec_capabilities(p.getsec_capabilities);
  // Applied only when the scenario gives a value; a given 0 counts as a value, while an absent one
  // keeps the machine's own cost.
  if (p.pause_ns) machine.costs().pause_ns = *p.pause_ns;
}

}  // namespace

BootRun::BootRun(const Scenario& scenario)
    : scenario_(scenario),
      world_(std::make_unique<ModuleWorld>(OptionsFor(scenario))),
      entry_(&ModuleEntry) {
  Machine& m = world_->machine;
  SetUpProcessor(m, scenario_.processor);
  // Without the chipset the machine is the virtual machine's: nothing of
  // the module's hardware, an open bus where it would be (mapped last).
  if (scenario_.chipset) {
    pch_ = BuildPchMachine(m, scenario_.pch);
    for (const auto& [index, value] : scenario_.cmos) pch_.cmos->Set(index, value);
    board_ = AddBoard(m, pch_, BoardConfigFor(scenario_.board));
    board_.smbus_host->set_never_idle(scenario_.board.smbus_never_idle);
    // Byte 0 is a valid place for the error, so a negative number is what stands for no bus error.
    if (scenario_.board.smbus_bus_error_at_byte >= 0) {
      board_.smbus_host->BusErrorAtByte(scenario_.board.smbus_bus_error_at_byte);
    }
    // What the memory-init services touch besides the SMBus: the checkpoint
    // register at 0x5428 in the system-agent window (the rest of the window
    // stays unclaimed) and the I/O delay port 0x99 (it reads all ones,
    // nothing decodes it).
    auto* checkpoint = m.Add<RegisterBlock>("system-agent checkpoint register");
    checkpoint->Define(0, 2, 0);
    m.MapMmio(uint32_t(premem::kSaRegisterWindow.base) + 0x5428, 2, checkpoint);
    auto* delay_port = m.Add<RegisterBlock>("I/O delay port");
    delay_port->Define(0, 1, 0xFF, 0);
    m.MapIo(0x99, 1, delay_port);
    if (scenario_.memory.client) {
      // One page select is shared by the SPD EEPROMs of all slots, so it is created once, ahead of
      // the loop.
      SpdPage* page = AddSpdPageSelect(board_.smbus_host);
      for (size_t i = 0; i < scenario_.memory.slots.size(); ++i) {
        const MemorySlotSpec& slot = scenario_.memory.slots[i];
        if (slot.absent) {
          // A null entry keeps spd_eeproms_ indexed by slot: with slot 1 of three absent, the
          // third EEPROM is still at index 2.
          spd_eeproms_.push_back(nullptr);
          continue;
        }
        SpdEeprom* spd =
            board_.smbus_host->AddTarget<SpdEeprom>(slot.address, page, SpdImageFor(slot, i));
        if (slot.errors_from_byte >= 0) spd->FailReadsFrom(uint32_t(slot.errors_from_byte));
        spd_eeproms_.push_back(spd);
      }
    }
    // An LPC device id that maps to no known series leaves the machine without GPIO communities;
    // this is not an error.
    if (auto series = GpioSeriesOfLpcDevice(scenario_.pch.lpc_device_id)) {
      GpioOptions gpio;
      gpio.ports = &pch_.sideband;
      gpio_ = AddGpioCommunities(m, *series, gpio);
    }
  }
  // Added with or without the chipset, so POST codes are recorded on the virtual machine too.
  post_codes_ = m.Add<PostCodePort>(m.clock());
  m.MapIo(PostCodePort::kPort, PostCodePort::kSize, post_codes_);
  if (!scenario_.chipset) AddOpenBus(m);

  for (size_t i = 0; i < scenario_.firmware_volumes.size(); ++i) {
    std::string key = "$.firmware_volumes[" + std::to_string(i) + "]";
    std::string error;
    if (!world_->foundation.AddFirmwareVolume(ReadInputFile(scenario_.firmware_volumes[i], key),
                                              &error)) {
      throw ScenarioError(key + ": " + scenario_.firmware_volumes[i] +
                          ": not a usable firmware volume: " + error);
    }
  }
  // Created even when the scenario has no read-only variable PPI; whether it gets installed is
  // decided in Run's variables phase.
  variables_ = std::make_unique<VariablePpi>(VariablesFor(scenario_));
  // The interface address of each PPI made here goes into this set, which is how
  // InstalledByHarness recognizes it later. A new harness PPI has to be added as well, or it would
  // pass for one of the module's.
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

  // Run picks these records by position, so the order matters: 0 platform, 1 dispatch, 2
  // variables, 3 memory, with the last two swapped when memory comes before the variables.
  const char* phases[][2] = {
      {"platform", "other modules install their PPIs before the module is dispatched"},
      {"dispatch", "the Foundation dispatches ModuleEntry"},
      {"variables", "the read-only variable PPI is installed; the main sequence runs"},
      {"memory",
       scenario_.memory.client
           ? "the cache PPI is installed; the memory-init client reads the SPDs through the "
             "module's services, publishes the memory map and installs permanent memory; the "
             "memory-discovered notification runs"
           : "the cache PPI and permanent memory are installed with its resource HOB; the "
             "memory-discovered notification runs"},
  };
  // Run holds references to these records while the phases execute, so phases_ must not grow after
  // construction.
  for (const auto& p : phases) {
    PhaseRecord record;
    record.name = p[0];
    record.what = p[1];
    phases_.push_back(record);
  }
  // Listed in the order they run.
  if (scenario_.memory.before_variables) std::swap(phases_[2], phases_[3]);
}

BootRun::~BootRun() = default;

bool BootRun::InstalledByHarness(const InstalledPpi& ppi) const {
  // The permanent-memory PPI is matched by GUID because its interface is not among those collected
  // in the constructor.
  return harness_interfaces_.count(ppi.interface) != 0 ||
         SameGuid(ppi.guid, kPermanentMemoryInstalledPpiGuid);
}

// The pointer refers into phases_ and is valid only as long as this BootRun; an unknown name gives
// null.
const PhaseRecord* BootRun::phase(const std::string& name) const {
  for (const PhaseRecord& p : phases_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Runs one step and measures it by difference: counters are read before and after, and what they
// gained is the phase's share. The closing reads come after the handlers, so a phase cut short by
// a reset or an exception is measured as well.
template <typename Step>
void BootRun::RunPhase(PhaseRecord* phase, Step step) {
  Machine& m = world_->machine;
  PeiFoundation& f = world_->foundation;
  if (stopped_) {
    phase->skipped_because = "the boot ended in an earlier phase";
    return;
  }
  phase->ran = true;
  // Settled before the counters are read, so that time since the last access stays with what came
  // before and is not charged to this phase.
  m.SettleDeviceTime();
  std::vector<uint64_t> device_ns_before;
  for (const DeviceAccessCount& c : m.device_counts()) device_ns_before.push_back(c.ns);
  const uint64_t unclaimed_ns_before = m.unclaimed_ns();
  phase->start_ns = m.clock().now_ns();
  // Begin and end are counts taken before and after the step, so the phase's events are those from
  // event_begin up to but not including event_end; the trace range works alike.
  phase->event_begin = f.events().size();
  phase->trace_begin = m.trace().recorded();
  try {
    // The status is recorded but not acted on: after an error the next phase still runs.
    // has_status stays unset when the step throws, which tells "no status" from a returned one.
    phase->status = step();
    phase->has_status = true;
  } catch (const ResetRequested& reset) {
    // The type, phase and virtual time of the reset are kept for the caller; the step never
    // returned, so there is no status to record.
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
  // Settled again before the differences are taken, so that the time after the phase's last access
  // is counted in it.
  m.SettleDeviceTime();
  for (size_t i = 0; i < m.device_counts().size(); ++i) {
    const DeviceAccessCount& c = m.device_counts()[i];
    // A device at 400 ns before and 1000 ns now gets 600. One first listed during the phase has no
    // earlier value and gets its whole count. Matching by index relies on device_counts() only
    // growing at its end.
    const uint64_t ns = c.ns - (i < device_ns_before.size() ? device_ns_before[i] : 0);
    if (ns != 0) phase->device_ns.emplace_back(c.device, ns);
  }
  if (m.unclaimed_ns() != unclaimed_ns_before) {
    // The name has to stay "unclaimed": TimeCauseOf looks for exactly this string.
    phase->device_ns.emplace_back("unclaimed", m.unclaimed_ns() - unclaimed_ns_before);
  }
  phase->event_end = f.events().size();
  phase->trace_end = m.trace().recorded();
}

void BootRun::Run() {
  // A BootRun boots once; further calls return without doing anything. ran_ is set only after the
  // configuration check below, so a call that throws there does not use up the run.
  if (ran_) return;
  if (entry_ != &ModuleEntry && !scenario_.build_config.empty()) {
    throw ScenarioError(
        std::string(scenario_.build_config.options.empty() ? "$.gpio_tables" : "$.options") +
        ": an image keeps its compiled-in tables; the key applies to the host build's module only");
  }
  ran_ = true;
  // A traced boot has the module's steps: they go to the trace's sink as they
  // end, and to steps().
  std::optional<StepRecorder> step_recorder;
  // Without a sink no recorder is made, and this boot adds nothing to steps_.
  if (TraceSink* sink = machine().trace().sink())
    step_recorder.emplace(machine().clock(), sink, &steps_);
  // The module reads the scenario's option bytes and GPIO tables for this boot.
  ScopedBuildConfig build_config(scenario_.build_config);
  PeiFoundation& f = world_->foundation;
  const FaultSpec& faults = scenario_.faults;
  // Zero means no fault. The faults are armed before the platform phase, so they are in force from
  // the first step of the boot.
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
      // The first failed install keeps the later ones from being tried: if the PCD PPI fails, the
      // settings guard and PCH extension are not installed, yet the dispatch phase still follows.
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

  // The phases after dispatch; a firmware that reports memory first runs
  // them the other way round.
  const bool memory_first = scenario_.memory.before_variables;
  // Mirrors the swap in the constructor: with memory first, the memory record is at 2 and the
  // variables record at 3.
  PhaseRecord& variables = phases_[memory_first ? 3 : 2];
  PhaseRecord& memory = phases_[memory_first ? 2 : 3];
  auto variables_phase = [&] {
    if (scenario_.ppis.read_only_variable) {
      RunPhase(&variables, [&] { return variables_->Install(f); });
    } else {
      variables.skipped_because = "the scenario has no read-only variable PPI";
    }
  };
  auto memory_phase = [&] {
    if (scenario_.memory.install) {
      RunPhase(&memory, [&] {
        // The memory initialization module offers caching before it reports
        // memory, so that the memory-discovered notification can program it.
        if (cache_) {
          const pi::Status status = cache_->Install(f);
          if (status != pi::EFI_SUCCESS) return status;
        }
        // The client can run beside the linked-in module, or beside another entry if a runner was
        // given for it. Otherwise the fixed-memory path below is taken, and the phase's
        // description is extended to say so.
        const bool native = entry_ == &ModuleEntry || meminit_runner_;
        if (scenario_.memory.client && !native) {
          memory.what +=
              " (the module is not the host build and no client runner was given: "
              "fixed memory instead of the client)";
        }
        if (!scenario_.memory.client || !native) {
          // The resource HOBs come before the memory is installed, so that they are already there
          // when the memory-discovered notification runs.
          const pi::Status status = AddResources(f, scenario_.memory.resources, &harness_hobs_);
          if (status != pi::EFI_SUCCESS) return status;
          return f.InstallPermanentMemory(scenario_.memory.base, scenario_.memory.size);
        }
        // Held in a member rather than a local, so what the client wrote can still be read after
        // the phase, also when it returned an error.
        meminit_ = std::make_unique<MemInitClientResult>();
        MemInitClientConfig config = {};
        config.memory_down = scenario_.memory.memory_down ? 1 : 0;
        config.address_bits = machine().PhysicalAddressBits();
        const auto* services = reinterpret_cast<const void* const*>(f.services());
        const pi::Status status = meminit_runner_
                                      ? meminit_runner_(services, &config, meminit_.get())
                                      : MemInitClientRun(services, &config, meminit_.get());
        if (status != pi::EFI_SUCCESS) return status;
        // The client has already installed the memory through the services, so only the switch is
        // left; it is not made when the client failed.
        return f.SwitchToPeiMemory();
      });
    } else {
      memory.skipped_because = "the scenario installs no permanent memory";
    }
  };
  // Both calls are made even if the first ends the boot: RunPhase then marks the second as skipped
  // and gives the reason.
  if (memory_first) {
    memory_phase();
    variables_phase();
  } else {
    variables_phase();
    memory_phase();
  }
}

}  // namespace sim
