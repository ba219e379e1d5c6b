/*
 * Assembles the simulated PCH from a scenario's configuration: it creates the device models,
 * presets their reset state and connects them to the bus. The build steps share one PchDevices,
 * each filling in pointers that later steps use, so their order matters. Models behind a PCI
 * function are created even where that function is absent, with the P2SB bridge as the exception.
 * Presets go in through Set(), which bypasses write hooks, and so are followed by a Remap() where
 * they affect decoding.
 */
#include "sim/machine/chipset/pch_machine.h"

#include <stdio.h>

#include "premem/memory_map.h"

namespace sim {

namespace {

constexpr uint16_t kLpDeviceIds[] = {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48};

// Decides two things below: how many root-port controllers exist and where the device 22 sideband
// registers sit. An id outside the list is treated as a non-LP part.
bool IsLpPart(uint16_t device_id) {
  for (uint16_t id : kLpDeviceIds) {
    if (id == device_id) return true;
  }
  return false;
}

// The device 22 control offsets in sideband port 0xBA, by function; the LP
// parts place them 0x400 higher.
constexpr uint16_t kDev22PortOffsets[] = {0x61C, 0x41C, 0x81C, 0x71C, 0x31C};
// For example, function 0's register moves from 0x61C to 0xA1C.
constexpr uint16_t kLpShift = 0x400;

constexpr uint16_t kAcpiIoBase = uint16_t(premem::kAcpiIoBlock.base);
constexpr uint16_t kTimerIoBase = uint16_t(premem::kTcoIoBlock.base);

// An absent function is simply not mapped. The caller has already created its model, and gets null
// back so that the PchDevices pointer shows the absence.
PciConfigSpace* AddFunction(Machine& machine, const PchConfig& config, uint8_t device,
                            uint8_t function, PciConfigSpace* space) {
  if (config.IsAbsent(device, function)) return nullptr;
  machine.MapPci(0, device, function, space);
  return space;
}

// Indexed by controller, four ports each: ports 0..7 sit on device 28, 8..15 on 29 and 16..19 on
// 27. Controllers sharing a device need distinct function numbers, or two ports end up at the same
// address.
constexpr uint8_t kRootPortDevice[5] = {28, 28, 29, 29, 27};
constexpr uint16_t kRootPortDeviceId0 = 0x7A40;  // + port number
constexpr uint32_t kDecode5WindowSize = 0x1000;

// Needs d.pmc_memory and d.decode5 from earlier steps; only the second may be null.
void AddPortRegisters(Machine& machine, const PchConfig& config, PchDevices& d) {
  const PchPortConfig& ports = config.ports;
  SidebandRegisters* lanes = d.SidebandPort(0xCF);
  lanes->Define(0x200, ports.lane_select);
  for (uint16_t r = 0; r < 4; ++r) {
    uint32_t owners = 0;
    // Packs eight 4-bit owners into a register, lowest lane first: lane 9 has r = 1 and k = 1, so
    // it lands in bits 4..7 of 0x254.
    for (unsigned k = 0; k < 8; ++k)
      owners |= uint32_t(ports.lane_owner[8 * r + k] & 0xF) << (4 * k);
    lanes->Define(uint16_t(0x250 + 4 * r), owners);
  }
  d.ports.lanes = lanes;

  const unsigned controllers = IsLpPart(config.lpc_device_id) ? 3 : 5;
  for (unsigned c = 0; c < controllers; ++c) {
    d.SidebandPort(uint8_t(0xE0 + c))->Define(0, ports.controller_functions[c]);
    for (unsigned k = 0; k < 4; ++k) {
      const uint8_t device = kRootPortDevice[c];
      // One hex digit per port gives its function number: with 0x3210, port k answers as function
      // k.
      const uint8_t function = (ports.controller_functions[c] >> (4 * k)) & 7;
      const unsigned port = 4 * c + k;
      const DeviceName name = DeviceName() << "root port " << Dec{port} << " 0:" << Dec{device}
                                           << "." << Dec{function};
      auto* space = machine.Add<PciConfigSpace>(name.view(), config.vendor_id,
                                                uint16_t(kRootPortDeviceId0 + port));
      const int8_t own = ports.port_lane_config[c][k];
      // A negative per-port value means the port has no setting of its own and takes the
      // controller's. The low two bits go to bits 14..15 of 0xFC, so code 2 is stored as 0x8000.
      const uint8_t code = own >= 0 ? uint8_t(own) : ports.controller_lane_config[c];
      space->Set(0xFC, 4, uint32_t(code & 3) << 14);
      d.ports.root_port[c][k] = AddFunction(machine, config, device, function, space);
    }
  }

  // The LAN disable bit lives in the power-management controller's memory window.
  d.ports.pm_window = d.pmc_memory;
  d.ports.pm_window->Define(0x644, 4, ports.pm_lan_disable);

  d.ports.decode5_window = machine.Add<RegisterBlock>("0:31.5 memory window");
  d.ports.decode5_window->Define(0x60, 4, ports.lan_region);
  if (d.decode5 != nullptr) {
    PciConfigSpace* decode5 = d.decode5;
    RegisterBlock* window = d.ports.decode5_window;
    // The write hook outlives this call, so the two pointers are captured by value. The machine is
    // captured by reference and must outlive the hook.
    auto remap = [&machine, decode5, window] {
      machine.Unmap(window);
      // A nonzero base alone maps the window; the command register plays no part.
      const uint32_t base = decode5->Get32(PciConfigSpace::kBar0) & 0xFFFFF000;
      if (base != 0) machine.MapMmio(base, kDecode5WindowSize, window);
    };
    decode5->SetWritable(PciConfigSpace::kBar0, 4, 0xFFFFF000);
    decode5->Set(PciConfigSpace::kBar0, 4, ports.decode5_base);
    decode5->OnWrite(PciConfigSpace::kBar0, 4, [remap](uint32_t, unsigned, uint64_t) { remap(); });
    // The Set() above does not run the hook, so the reset base is mapped here.
    remap();
  }
}

}  // namespace

// Finds or creates the port, so that several subsystems can define registers on one id without
// mapping it twice. The machine pointer must be set before the first call.
SidebandRegisters* PchDevices::SidebandPort(uint8_t port_id) {
  auto it = sideband.find(port_id);
  if (it != sideband.end()) return it->second;
  const DeviceName name = DeviceName() << "sideband port 0x" << Hex{port_id};
  SidebandRegisters* port = machine->Add<SidebandRegisters>(name.view(), port_id);
  machine->MapSideband(port_id, port);
  sideband[port_id] = port;
  return port;
}

namespace {

// The ACPI PM and timer I/O blocks: the functions that decode them map them,
// so they come first.
void AddIoBlocks(Machine& machine, const PchConfig& config, PchDevices& d) {
  d.acpi = machine.Add<AcpiPmBlock>(machine.clock());
  d.acpi->set_pm1_status(config.pm1_status);
  d.acpi->Set(AcpiPmBlock::kPm1Control, config.pm1_control);
  d.acpi->set_smi_status(config.smi_status_bit13 ? AcpiPmBlock::kSmiStatusBit13 : 0);
  d.timer_block = machine.Add<TimerBlock>(machine.clock(), config.timer_tick_ns);
  d.timer_block->set_status2(config.timer_status2);
}

void AddHostFunctions(Machine& machine, const PchConfig& config, PchDevices& d) {
  const uint16_t vendor = config.vendor_id;
  d.host_bridge = AddFunction(
      machine, config, 0, 0,
      machine.Add<PciConfigSpace>("host bridge 0:0.0", vendor, config.host_bridge_device_id));
  if (config.graphics_present) {
    d.graphics =
        AddFunction(machine, config, 2, 0,
                    machine.Add<PciConfigSpace>("graphics 0:2.0", vendor, kGraphicsDeviceId));
  }
}

// The LPC bridge with its four generic decode ranges, and the P2SB bridge.
void AddLpcAndP2sb(Machine& machine, const PchConfig& config, PchDevices& d) {
  const uint16_t vendor = config.vendor_id;
  auto* lpc = machine.Add<PciConfigSpace>("lpc 0:31.0", vendor, config.lpc_device_id);
  lpc->SetRevision(config.revision);
  for (uint32_t i = 0; i < 4; ++i) {
    // Bits 1, 16, 17 and 24..31 are outside the mask and keep their reset values. The four
    // registers are 0x84, 0x88, 0x8C and 0x90.
    lpc->SetWritable(0x84 + 4 * i, 4, 0x00FCFFFD);
    lpc->Set(0x84 + 4 * i, 4, config.generic_ranges[i]);
  }
  d.lpc = AddFunction(machine, config, 31, 0, lpc);
  if (!config.IsAbsent(31, 1)) d.p2sb = AddP2sb(machine, vendor, kP2sbDeviceId);
}

// The PMC with its memory window; its ACPI base decode open at reset when
// the scenario says so.
void AddPmc(Machine& machine, const PchConfig& config, PchDevices& d) {
  // Created even if the PMC is absent, because AddPortRegisters later defines a register in it.
  d.pmc_memory = machine.Add<PmcMemoryWindow>();
  auto* pmc =
      machine.Add<PmcFunction>(machine, config.vendor_id, kPmcDeviceId, d.acpi, d.pmc_memory);
  pmc->Set(PmcFunction::kA4, 2, config.pmc_a4);
  pmc->Set(PmcFunction::kMemoryBase, 4, config.pm_window_base);
  if (config.pm_window_enabled) pmc->Set(PmcFunction::kControl, 2, PmcFunction::kMemoryEnable);
  d.pmc = static_cast<PmcFunction*>(AddFunction(machine, config, 31, 2, pmc));
  if (d.pmc == nullptr) return;
  d.pmc->Remap();
  if (!config.io_decode_open_at_reset) return;
  d.pmc->Set(PmcFunction::kAcpiBase, 2, kAcpiIoBase | 1);
  // A one-byte update: the memory window enable is bit 8, in the next byte, and survives.
  d.pmc->Set(PmcFunction::kControl, 1,
             d.pmc->Get8(PmcFunction::kControl) | PmcFunction::kAcpiEnable);
  d.pmc->Remap();
}

// The SMBus function with the timer block's decode (open, and locked, at
// reset when the scenario says so).
void AddSmbus(Machine& machine, const PchConfig& config, PchDevices& d) {
  auto* smbus =
      machine.Add<SmbusFunction>(machine, config.vendor_id, kSmbusDeviceId, d.timer_block);
  d.smbus = static_cast<SmbusFunction*>(AddFunction(machine, config, 31, 4, smbus));
  // Either setting is enough to open the decode, so a locked block is also decoded even when the
  // other blocks start closed.
  if (d.smbus == nullptr || (!config.io_decode_open_at_reset && !config.timer_block_locked)) {
    return;
  }
  d.smbus->Set(SmbusFunction::kBlockBase, 2, kTimerIoBase | 1);
  uint16_t control = SmbusFunction::kBlockEnable;
  if (config.timer_block_locked) control |= SmbusFunction::kBlockLock;
  d.smbus->Set(SmbusFunction::kBlockControl, 2, control);
  d.smbus->Remap();
}

void AddDevice22(Machine& machine, const PchConfig& config, PchDevices& d) {
  for (uint8_t f = 0; f < 5; ++f) {
    const Dev22FunctionConfig& fc = config.dev22[f];
    const DeviceName name = DeviceName() << "device 22 function " << Dec{f} << " control";
    d.dev22_control[f] = machine.Add<Dev22Control>(name.view(), machine.clock(), fc.control_reset,
                                                   fc.initial_busy_ns, fc.busy_ns, fc.busy_forever);
    auto* function = machine.Add<Dev22Function>(machine, f, config.vendor_id,
                                                uint16_t(kDev22DeviceId0 + f), d.dev22_control[f]);
    function->Set(Dev22Function::kRegA0, 4, fc.reg_a0);
    d.dev22[f] = static_cast<Dev22Function*>(AddFunction(machine, config, 22, f, function));
  }
}

// The mirror port and the sideband registers the module writes.
void AddSidebandPorts(Machine& machine, const PchConfig& config, PchDevices& d) {
  d.mirror = machine.Add<MirrorPort>(config.mirrors_locked, config.decode_d8_on_lpc);
  // Set() is needed here, since Write() would drop the values when the port starts locked.
  for (uint16_t i = 0; i < 4; ++i) {
    d.mirror->Set(uint16_t(MirrorPort::kGenericRange0 + 4 * i), config.generic_range_mirrors[i]);
  }
  machine.MapSideband(MirrorPort::kPortId, d.mirror);
  // Registers the mirror under its id, so SidebandPort(0xEF) returns it instead of mapping a
  // second port there.
  d.sideband[MirrorPort::kPortId] = d.mirror;
  d.SidebandPort(0xC3)->Define(0x3400, 0);
  d.SidebandPort(0xC4)->Define(0x31FC, 0);
  d.SidebandPort(0xC6)->Define(0x000C, 0);
  d.SidebandPort(0xC7)->Define(0x3418, 0, 0);  // posted-write completion, read only
  d.SidebandPort(0xAE)->Define(0x0720, 0);
  const uint16_t shift = IsLpPart(config.lpc_device_id) ? kLpShift : 0;
  for (uint16_t offset : kDev22PortOffsets)
    d.SidebandPort(0xBA)->Define(uint16_t(offset + shift), 0);
}

// These ports are fixed: no PCI function has to open them.
void AddLegacyPorts(Machine& machine, PchDevices& d) {
  d.pit = machine.Add<Pit8254>();
  machine.MapIo(0x40, Pit8254::kSize, d.pit);
  d.nmi = machine.Add<NmiStatusControl>();
  machine.MapIo(0x61, 1, d.nmi);
  d.reset = machine.Add<ResetControl>();
  machine.MapIo(ResetControl::kPort, 1, d.reset);
  d.cmos = machine.Add<CmosRam>();
  machine.MapIo(CmosRam::kIndexPort, CmosRam::kPorts, d.cmos);
}

}  // namespace

// The I/O blocks come before the functions that decode them. AddPortRegisters comes after the PMC
// and 0:31.5, whose window and configuration space it extends.
PchDevices BuildPchMachine(Machine& machine, const PchConfig& config) {
  PchDevices d;
  d.machine = &machine;
  AddIoBlocks(machine, config, d);
  AddHostFunctions(machine, config, d);
  AddLpcAndP2sb(machine, config, d);
  AddPmc(machine, config, d);
  AddSmbus(machine, config, d);
  d.decode5 =
      AddFunction(machine, config, 31, 5,
                  machine.Add<PciConfigSpace>("decode 0:31.5", config.vendor_id, kDecode5DeviceId));
  AddDevice22(machine, config, d);
  AddSidebandPorts(machine, config, d);
  AddPortRegisters(machine, config, d);
  AddLegacyPorts(machine, d);
  return d;
}

}  // namespace sim
