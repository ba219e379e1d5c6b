// The PCH of a scenario on a machine: the PCI functions of device 31 and
// device 22 and the host bridge, the sideband ports they use, the ACPI PM
// block, the timer block at 0x400, the 8254, port 0x61, reset control and
// the RTC with its CMOS RAM at 0x70-0x77.
// BuildPchMachine adds them all and returns pointers to the models so that
// tests and other device models can preset, extend and inspect them.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <utility>

#include "sim/machine/chipset/acpi_pm_block.h"
#include "sim/machine/chipset/cmos_ram.h"
#include "sim/machine/chipset/legacy_ports.h"
#include "sim/machine/chipset/mirror_port.h"
#include "sim/machine/chipset/pch_functions.h"
#include "sim/machine/chipset/pch_port_registers.h"
#include "sim/machine/chipset/pmc_memory_window.h"
#include "sim/machine/chipset/timer_block.h"
#include "sim/machine/machine.h"
#include "sim/machine/p2sb.h"
#include "sim/machine/pci_config_space.h"
#include "sim/machine/sideband_registers.h"

namespace sim {

// Bus 0 device and function.
struct PciFunctionId {
  uint8_t device;
  uint8_t function;
  bool operator<(const PciFunctionId& other) const {
    return device != other.device ? device < other.device : function < other.function;
  }
};

// Device ids of the PCH functions this model builds, other than the LPC
// bridge and the host bridge (whose ids a scenario chooses).
inline constexpr uint16_t kHostBridgeDeviceId = 0x7A00;
inline constexpr uint16_t kP2sbDeviceId = 0x7A31;
inline constexpr uint16_t kPmcDeviceId = 0x7A32;
inline constexpr uint16_t kSmbusDeviceId = 0x7A34;
inline constexpr uint16_t kDecode5DeviceId = 0x7A35;
inline constexpr uint16_t kDev22DeviceId0 = 0x7A60;    // + function number
inline constexpr uint16_t kGraphicsDeviceId = 0x7A02;  // 0:2.0 when present

inline constexpr uint64_t kBusyForever = UINT64_MAX;

struct Dev22FunctionConfig {
  // Stored bits of the control word at reset; bit 2 set: the function starts
  // idle and the boot's ready handshake has to wake it.
  uint32_t control_reset = Dev22Control::kIdleRequest;
  uint64_t initial_busy_ns = 0;  // busy from reset until then
  uint64_t busy_ns = 20000;      // busy after each change of bit 2
  bool busy_forever = false;     // bit 0 never clears
  uint32_t reg_a0 = 0;           // register 0xA0 at reset
};

struct PchConfig {
  uint16_t vendor_id = 0x1F3C;
  uint16_t host_bridge_device_id = kHostBridgeDeviceId;  // 0:0.0
  bool graphics_present = false;                         // 0:2.0 answers
  // LPC bridge 0:31.0 identification: an H-series part, latest stepping.
  uint16_t lpc_device_id = 0xA145;
  uint8_t revision = 0x31;
  // Functions that do not answer (configuration reads all ones).
  std::set<PciFunctionId> absent;

  // Sideband 0xEF:0x2234 bit 31.
  bool mirrors_locked = false;
  // Sideband 0xEF:0x274C bit 10.
  bool decode_d8_on_lpc = true;
  // 0:31.4 register 0x54 bit 0 already set (with the timer block at 0x400
  // decoded, as the firmware that locked it left it).
  bool timer_block_locked = false;
  // The ACPI block at 0x1800 and the timer block at 0x400 already decode at
  // reset, as an earlier boot stage leaves them; false models bare reset
  // (the boot must open them).
  bool io_decode_open_at_reset = true;

  // ACPI SMI status 0x1834 bit 13 (the condition the early init waits out).
  bool smi_status_bit13 = false;
  // Ticks of the timer block; kBusyForever: it never runs out.
  uint64_t timer_tick_ns = TimerBlock::kDefaultTickNs;
  uint16_t timer_status2 = 0;  // port 0x406 at reset (bit 1: status read by the boot)

  uint16_t pm1_status = 0;  // bit 15: wake status
  uint32_t pm1_control = 0;
  uint16_t pmc_a4 = 0;  // 0:31.2 register 0xA4 (16 bits)
  // 0:31.2 register 0x48 and bit 8 of 0x44 at reset: the power-management
  // memory window as earlier firmware left it (0, off: never programmed).
  uint32_t pm_window_base = 0;
  bool pm_window_enabled = false;

  uint32_t generic_ranges[4] = {};         // 0:31.0 registers 0x84..0x90 at reset
  uint32_t generic_range_mirrors[4] = {};  // their mirrors 0xEF:0x2730..0x273C at reset
  Dev22FunctionConfig dev22[5];
  PchPortConfig ports;  // lane owners, root-port controllers, LAN registers

  bool IsAbsent(uint8_t device, uint8_t function) const {
    return absent.count({device, function}) != 0;
  }
  // The device 22 functions, held busy forever.
  void HoldDev22BusyForever() {
    for (Dev22FunctionConfig& f : dev22) f.busy_forever = true;
  }
};

struct PchDevices {
  Machine* machine = nullptr;
  // Null when the scenario makes the function absent.
  PciConfigSpace* host_bridge = nullptr;  // 0:0.0
  PciConfigSpace* graphics = nullptr;     // 0:2.0, only when the scenario has it
  PciConfigSpace* lpc = nullptr;          // 0:31.0
  P2sbFunction* p2sb = nullptr;           // 0:31.1
  PmcFunction* pmc = nullptr;             // 0:31.2
  SmbusFunction* smbus = nullptr;         // 0:31.4
  PciConfigSpace* decode5 = nullptr;      // 0:31.5
  Dev22Function* dev22[5] = {};           // 0:22.0 .. 0:22.4
  Dev22Control* dev22_control[5] = {};    // present even when the function is absent

  PchPortDevices ports;

  MirrorPort* mirror = nullptr;  // sideband 0xEF
  AcpiPmBlock* acpi = nullptr;
  PmcMemoryWindow* pmc_memory = nullptr;  // decoded by 0:31.2 when present
  TimerBlock* timer_block = nullptr;
  Pit8254* pit = nullptr;
  NmiStatusControl* nmi = nullptr;
  ResetControl* reset = nullptr;
  CmosRam* cmos = nullptr;

  // Sideband ports by id (0xEF included). Models of other subsystems add
  // their registers to these ports instead of mapping the id again.
  std::map<uint8_t, SidebandRegisters*> sideband;
  // The port with that id, created (strict, no registers) when missing.
  SidebandRegisters* SidebandPort(uint8_t port_id);
};

PchDevices BuildPchMachine(Machine& machine, const PchConfig& config = PchConfig());

}  // namespace sim
