// A machine with a PCH of one series: LPC bridge identification, the P2SB
// bridge with its sideband window open, the GPIO communities and, on request,
// the power-management function with its memory-mapped block.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/machine/gpio/gpio_communities.h"
#include "sim/machine/p2sb.h"
#include "sim/machine/pci_config_space.h"
#include "sim/machine/sideband_registers.h"
#include "sim/testing/module_world.h"

namespace gpio_test {

inline constexpr uint16_t kDeviceIdH = 0xA145;
inline constexpr uint16_t kDeviceIdLp = 0x9D43;
inline constexpr uint16_t kDeviceIdUnknown = 0xA14C;
inline constexpr uint32_t kPmBase = 0xFE000000;

struct Access {
  bool write;
  uint32_t address;
  uint32_t value;
};

class GpioWorld {
 public:
  explicit GpioWorld(uint16_t lpc_device_id, sim::GpioOptions options = sim::GpioOptions(),
                     bool with_pmc = false) {
    sim::Machine& m = world.machine;
    lpc = m.Add<sim::PciConfigSpace>("lpc 0:31.0", 0x8086, lpc_device_id);
    m.MapPci(0, 31, 0, lpc);
    p2sb = sim::AddP2sb(m, 0x8086, 0xA120);
    p2sb->Set(sim::P2sbFunction::kSidebandBar, 4, sim::Machine::kSidebandBase);
    p2sb->Set(sim::PciConfigSpace::kCommand, 2, sim::PciConfigSpace::kCommandMemorySpace);
    const bool lp = lpc_device_id == kDeviceIdLp;
    gpio = sim::AddGpioCommunities(m, lp ? sim::GpioSeries::kLp : sim::GpioSeries::kH, options);
    if (with_pmc) {
      pmc = m.Add<sim::PciConfigSpace>("pmc 0:31.2", 0x8086, 0xA121);
      pmc->Set(0x44, 2, 0x0100);  // the window decodes
      pmc->Set(0x48, 4, kPmBase | 0x1);
      m.MapPci(0, 31, 2, pmc);
      pm_block = m.Add<sim::SidebandRegisters>("pm block", 0);
      m.MapMmio(kPmBase, 0x10000, pm_block);
    }
    m.trace().Clear();
  }

  // Memory accesses to the sideband window since the trace was last cleared.
  std::vector<Access> Sideband() {
    std::vector<Access> out;
    for (const sim::TraceEntry& e : world.machine.trace().entries()) {
      const bool write = e.kind == sim::AccessKind::kMmioWrite;
      if (!write && e.kind != sim::AccessKind::kMmioRead) continue;
      if (e.address - sim::Machine::kSidebandBase >= sim::Machine::kSidebandSize) continue;
      out.push_back({write, e.address, static_cast<uint32_t>(e.value)});
    }
    return out;
  }
  std::vector<Access> SidebandWrites() {
    std::vector<Access> out;
    for (const Access& a : Sideband()) {
      if (a.write) out.push_back(a);
    }
    return out;
  }

  sim::ModuleWorld world;
  sim::PciConfigSpace* lpc = nullptr;
  sim::P2sbFunction* p2sb = nullptr;
  sim::PciConfigSpace* pmc = nullptr;
  sim::SidebandRegisters* pm_block = nullptr;
  sim::GpioCommunities gpio;
};

inline constexpr uint32_t Pcr(uint8_t port, uint32_t offset) {
  return 0xFD000000u + (uint32_t{port} << 16) + offset;
}

}  // namespace gpio_test
