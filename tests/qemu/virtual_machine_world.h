// The host world made to answer like the QEMU virtual machine the module is
// booted in: the machine has none of the module's chipset.
#pragma once

#include <memory>

#include "pi/pi_types.h"
#include "sim/machine/machine.h"
#include "sim/testing/module_world.h"

namespace qemu_probe {

// The virtual machine has none of the module's chipset: its memory bus reads
// 0 where nothing decodes and its I/O ports read all ones (the probe's reads
// check both). Writes go nowhere.
class OpenBus : public sim::Device {
 public:
  OpenBus(const char* name, bool ones) : name_(name), ones_(ones) {}
  const char* name() const override { return name_; }
  uint64_t Read(uint32_t, unsigned width) override {
    return ones_ ? (width == 8 ? ~0ull : (1ull << (8 * width)) - 1) : 0;
  }
  void Write(uint32_t, unsigned, uint64_t) override {}

 private:
  const char* name_;
  bool ones_;
};

// The host world made to answer like the virtual machine.
inline std::unique_ptr<sim::ModuleWorld> VirtualMachineWorld(pi::BootMode boot_mode) {
  sim::FoundationOptions options;
  options.boot_mode = boot_mode;
  auto world = std::make_unique<sim::ModuleWorld>(std::move(options));
  sim::Machine& m = world->machine;
  auto* memory = m.Add<OpenBus>("vm memory bus", false);
  auto* ports = m.Add<OpenBus>("vm ports", true);
  // The module's ECAM window at 0xE0000000 is not where the virtual machine
  // decodes configuration space: every function of bus 0 reads 0 there.
  for (uint8_t device = 0; device < 32; ++device) {
    for (uint8_t function = 0; function < 8; ++function) m.MapPci(0, device, function, memory);
  }
  m.MapMmio(0xFD000000, 0x02000000, memory);  // sideband window and fixed chipset ranges
  m.MapIo(0, 0x10000, ports);                 // the PM timer at 0x1808 included
  // Each busy-wait iteration costs 5 us of virtual time instead of 40 ns, so
  // that the waits that run to their bounds here (seconds of 10 us delays)
  // take little host time; delays are measured on the TSC and keep their
  // length.
  m.costs().pause_ns = 5000;
  return world;
}

}  // namespace qemu_probe
